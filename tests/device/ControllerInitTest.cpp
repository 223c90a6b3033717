// Controller start-up as the virtual scanner sees it: the register image in
// batches, the AFE image, clocks, shading layout, identity gamma tables and
// the runtime values, and _Open/_Close from the public exports.
#include <KVRScanSDK.h>

#include <functional>
#include <string>
#include <vector>

#include "api/Library.h"
#include "api/LibraryState.h"
#include "device/ControllerInit.h"
#include "device/ModelProfile.h"
#include "device/RegisterProtocol.h"
#include "device/UsbScanDevice.h"
#include "device/links/LinkBackend.h"
#include "support/SimulatorTest.h"

namespace {

using kvrsim::TransferKind;
using kvrsim::TransferRecord;

class ControllerInitTest : public kvrtest::SimulatorTest {
 protected:
  // `profile` must outlive the test's use of the device.
  int OpenAndInit(const kvr::ModelProfile& profile = kvr::DefaultModelProfile(),
                  int32_t sensorDpi = 1200) {
    if (!kvr::OpenDevice(device, kvr::ScannerVendorId, kvr::ScannerProductId)) return -1;
    MarkLog();
    device.profile = &profile;
    return kvr::InitController(device, sensorDpi);
  }
};

bool IsRegisterWrite(const TransferRecord& r) {
  return r.kind == TransferKind::ControlOut && (r.value == 0x83 || r.value == 0x183);
}

// The 117-entry register image goes out first, in table order, as four
// bank-0 batches of 32, 32, 32 and 21 pairs, 0x33 before 0x32.
TEST_F(ControllerInitTest, RegisterImageGoesOutInFourBatches) {
  ASSERT_EQ(OpenAndInit(), 1);
  const auto log = LogSinceMark();
  ASSERT_GE(log.size(), 4u);
  std::vector<kvrtest::RegisterWrite> image;
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(IsRegisterWrite(log[i])) << log[i].decoded;
    EXPECT_EQ(log[i].value, 0x83);
    EXPECT_EQ(log[i].length, i < 3 ? 64u : 42u) << i;
    for (const auto& w : kvrtest::RegisterWrites({log[i]})) image.push_back(w);
  }
  const auto& expected = kvr::DefaultModelProfile().initialRegisters;
  ASSERT_EQ(image.size(), expected.size());
  for (size_t i = 0; i < image.size(); ++i) {
    EXPECT_EQ(image[i].index, expected[i].index) << i;
    EXPECT_EQ(image[i].value, expected[i].value) << i;
  }
  EXPECT_EQ(image[41], (kvrtest::RegisterWrite{0x33, 0x0F}));
  EXPECT_EQ(image[42], (kvrtest::RegisterWrite{0x32, 0x69}));
}

// After start-up the device holds the AFE image, the clock codes (0x0B =
// 0x6C, aux 0x10 and 0x13 = 0x0D), the divider bits and the closing bits,
// and the timing tick is exactly 0.25 µs.
TEST_F(ControllerInitTest, StartUpLeavesClocksAfeAndControlBits) {
  ASSERT_EQ(OpenAndInit(), 1);
  const uint8_t afe[8] = {0x68, 0x08, 0x2F, 0x2F, 0x2F, 0x00, 0x00, 0x00};
  for (uint8_t n = 0; n < 8; ++n) EXPECT_EQ(scanner->AfeRegister(n), afe[n]) << int{n};
  EXPECT_EQ(scanner->Register(0x0B), 0x6C);
  EXPECT_EQ(scanner->AuxByte(0x10), 0x0D);
  EXPECT_EQ(scanner->AuxByte(0x13), 0x0D);
  EXPECT_EQ(device.controller.TimerTick, 0.25f);
  EXPECT_EQ(scanner->Register(0x14) & 0x01, 0);
  EXPECT_EQ(scanner->Register(0x06) >> 5, 0);
  EXPECT_EQ(scanner->Register(0x0D), 0x02);
  EXPECT_EQ(scanner->Register(0x08), 0x40);  // bits 7 and 1 cleared, bit 6 set
  EXPECT_EQ(scanner->Register(0x34) & 0x6C, 0);
  EXPECT_EQ(scanner->Register(0x35) & 0x03, 0x02);
  EXPECT_EQ(device.controller.ShadingGainUnity, 16384);
}

struct LayoutCase {
  int32_t sensorDpi;
  uint8_t starts[3];
  int32_t areaUnits;
};

// The shading regions follow from the sensor resolution: region starts in
// 0xD0..0xD2, their byte addresses and the area in 2 KiB units.
TEST_F(ControllerInitTest, ShadingLayoutFollowsTheSensorResolution) {
  const std::vector<LayoutCase> cases = {{1200, {10, 18, 26}, 96}, {2400, {10, 26, 42}, 192}};
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.sensorDpi);
    ASSERT_EQ(OpenAndInit(kvr::DefaultModelProfile(), c.sensorDpi), 1);
    EXPECT_EQ(device.controller.ActiveSensorResolution, c.sensorDpi);
    EXPECT_EQ(device.controller.ShadingAreaUnits, c.areaUnits);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(scanner->Register(static_cast<uint16_t>(0xD0 + i)), c.starts[i]);
      EXPECT_EQ(device.controller.ShadingAddress[i], 0x10000000u + c.starts[i] * 0x2000u);
    }
    kvr::CloseDevice(device);
  }
}

// Each channel's gamma memory holds the rising identity table, last entry
// 0xFFFF, as little-endian words.
TEST_F(ControllerInitTest, IdentityGammaTablesAreInControllerMemory) {
  ASSERT_EQ(OpenAndInit(), 1);
  for (uint32_t channel = 0; channel < 3; ++channel) {
    const auto bytes = scanner->Memory(0x01000000 + channel * 512, 512);
    ASSERT_EQ(bytes.size(), 512u);
    for (uint32_t i = 0; i < 256; ++i) {
      const uint16_t entry = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
      ASSERT_EQ(entry, i == 255 ? 0xFFFF : (i + 1) * 256) << "channel " << channel << " entry " << i;
    }
  }
  EXPECT_EQ(scanner->Register(0xBE), 0x07);
}

struct ProfileVariant {
  std::string name;
  std::function<void(kvr::ModelProfile&)> change;
  std::function<void(const kvrsim::VirtualScanner&)> check;
};

// The profile's selections reach the device: register 0x08's select, the
// timing divider's bits and the shading gain unity.
TEST_F(ControllerInitTest, ProfileSelectionsReachTheDevice) {
  const std::vector<ProfileVariant> cases = {
      {"0x08 select 2", [](auto& p) { p.register08Select = 2; },
       [](const auto& s) { EXPECT_EQ(s.Register(0x08) & 0x82, 0x80); }},
      {"0x08 select 3", [](auto& p) { p.register08Select = 3; },
       [](const auto& s) { EXPECT_EQ(s.Register(0x08) & 0x82, 0x02); }},
      {"divider 16", [](auto& p) { p.timingDivider = 16; },
       [&](const auto& s) {
         EXPECT_EQ(s.Register(0x14) & 1, 1);
         EXPECT_EQ(s.Register(0x06) >> 5, 7);
         EXPECT_EQ(device.controller.TimerTick, 16.0f / 48.0f);
       }},
      {"divider 8", [](auto& p) { p.timingDivider = 8; },
       [](const auto& s) { EXPECT_EQ(s.Register(0x06) >> 5, 2); }},
      {"divider 10", [](auto& p) { p.timingDivider = 10; },
       [](const auto& s) { EXPECT_EQ(s.Register(0x06) >> 5, 6); }},
      {"shading gain 8", [](auto& p) { p.shadingGainSelect = 8; },
       [&](const auto&) { EXPECT_EQ(device.controller.ShadingGainUnity, 8192); }},
  };
  for (const ProfileVariant& c : cases) {
    SCOPED_TRACE(c.name);
    kvr::ModelProfile profile = kvr::DefaultModelProfile();
    c.change(profile);
    ASSERT_EQ(OpenAndInit(profile), 1);
    c.check(*scanner);
    kvr::CloseDevice(device);
  }
}

// Known clocks set their codes and the tick; a clock without a code
// cannot be programmed and ends start-up with 0 before its register write.
TEST_F(ControllerInitTest, ClockCodesAndUnknownClocks) {
  struct ClockCase {
    int32_t mainMhz, auxMhz;
    int expected;
    uint8_t register0B, auxMain, auxSecond;
  };
  const std::vector<ClockCase> cases = {
      {30, 80, 1, 0x2C, 0x0B, 0x0F}, {24, 60, 1, 0x0C, 0x0A, 0x0E}, {80, 24, 1, 0xAC, 0x0F, 0x0A},
      {50, 48, 0, 0x8C, 0x00, 0x00}, {48, 50, 0, 0x6C, 0x0D, 0x00},
  };
  for (const ClockCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mainMhz << "/" << c.auxMhz);
    kvr::ResetLibraryForTests();
    scanner = std::make_shared<kvrsim::VirtualScanner>(kvrtest::ScannerOptions());
    kvr::AttachVirtualScanner(scanner);
    kvr::ModelProfile profile = kvr::DefaultModelProfile();
    profile.mainClockMhz = c.mainMhz;
    profile.auxClockMhz = c.auxMhz;
    EXPECT_EQ(OpenAndInit(profile), c.expected);
    EXPECT_EQ(scanner->Register(0x0B), c.register0B);
    EXPECT_EQ(scanner->AuxByte(0x10), c.auxMain);
    EXPECT_EQ(scanner->AuxByte(0x13), c.auxSecond);
    if (c.expected == 1) {
      EXPECT_EQ(device.controller.TimerTick, 12.0f / static_cast<float>(c.mainMhz));
    }
  }
}

// A failed tested step ends start-up with 0 and sends nothing after it;
// failed untested writes (0x0D, the shading starts, the closing bits) do not
// stop it.
TEST_F(ControllerInitTest, FailedStepStopsStartUpUnlessUntested) {
  struct FailCase {
    std::string name;
    std::function<bool(const TransferRecord&)> match;
    int expected;
  };
  auto regWrite = [](uint8_t reg) {
    return [reg](const TransferRecord& r) {
      return IsRegisterWrite(r) && r.value == 0x83 && r.data.size() == 2 && r.data[0] == reg;
    };
  };
  const std::vector<FailCase> cases = {
      {"first image batch", [](const TransferRecord& r) { return IsRegisterWrite(r); }, 0},
      {"AFE image", [](const TransferRecord& r) {
         return IsRegisterWrite(r) && r.data.size() >= 2 && r.data[0] == 0x51; }, 0},
      {"0x0B low bits", regWrite(0x0B), 0},
      {"aux clock 0x13", [](const TransferRecord& r) { return r.value == 0x8C && r.index == 0x13; }, 0},
      {"gamma memory", [](const TransferRecord& r) { return r.kind == TransferKind::BulkOut; }, 0},
      {"0x0D untested", regWrite(0x0D), 1},
      {"0xD1 untested", regWrite(0xD1), 1},
      {"0x34 untested", regWrite(0x34), 1},
  };
  // The transfer numbers of a clean start-up.
  ASSERT_EQ(OpenAndInit(), 1);
  const auto clean = LogSinceMark();
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    size_t failing = 0;
    while (failing < clean.size() && !c.match(clean[failing])) ++failing;
    ASSERT_LT(failing, clean.size());
    kvr::ResetLibraryForTests();
    scanner = std::make_shared<kvrsim::VirtualScanner>(kvrtest::ScannerOptions());
    kvr::AttachVirtualScanner(scanner);
    ASSERT_EQ(kvr::OpenDevice(device, kvr::ScannerVendorId, kvr::ScannerProductId), 1);
    MarkLog();
    scanner->InjectFault({kvrsim::FaultAction::Fail, TransferKind::Any, failing + 1});
    EXPECT_EQ(kvr::InitController(device, 1200), c.expected);
    const auto log = LogSinceMark();
    ASSERT_GT(log.size(), failing);
    EXPECT_EQ(log[failing].status, kvrsim::Status::Error);
    if (c.expected == 0) {
      EXPECT_EQ(log.size(), failing + 1) << "sent after the failure: " << log.back().decoded;
    } else {
      EXPECT_EQ(log.size(), clean.size());
    }
  }
}

// _Open opens and initialises at the 1200 dpi sensor resolution, and
// leaves the device open until _Close.
TEST_F(ControllerInitTest, OpenExportInitialisesAndStaysOpenUntilClose) {
  const kvr::Device& exportsDevice = kvr::TheLibrary().device;  // the exports'
  ASSERT_EQ(_Open(), 1);
  EXPECT_TRUE(kvr::DeviceIsOpen(exportsDevice));
  EXPECT_EQ(exportsDevice.controller.ActiveSensorResolution, 1200);
  EXPECT_EQ(scanner->Register(0xD1), 18);
  EXPECT_EQ(scanner->Register(0x0B), 0x6C);
  EXPECT_EQ(_Close(), 1);
  EXPECT_FALSE(kvr::DeviceIsOpen(exportsDevice));
}

// _Open whose initialisation fails gives 0 and leaves the device open;
// without a scanner it gives 0 and opens nothing.
TEST_F(ControllerInitTest, OpenExportFailures) {
  // Fail the first transfer after the device search's probe.
  ASSERT_EQ(kvr::OpenDevice(device, kvr::ScannerVendorId, kvr::ScannerProductId), 1);
  const size_t searchTransfers = scanner->Log().size();
  kvr::CloseDevice(device);
  const kvr::Device& exportsDevice = kvr::TheLibrary().device;
  scanner->InjectFault({kvrsim::FaultAction::Fail, TransferKind::ControlOut, 1});
  EXPECT_EQ(_Open(), 0);
  EXPECT_TRUE(kvr::DeviceIsOpen(exportsDevice));
  EXPECT_GT(scanner->Log().size(), searchTransfers);
  EXPECT_EQ(_Close(), 1);

  scanner->ClearFaults();
  scanner->Unplug();
  EXPECT_EQ(_Open(), 0);
  EXPECT_FALSE(kvr::DeviceIsOpen(exportsDevice));
}

}  // namespace
