#include <KVRScanSDK.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include <ostream>
#include <string>
#include <vector>

#include "api/Library.h"
#include "engine/JobBuilders.h"
#include "device/ModelProfile.h"
#include "engine/ScanPlan.h"
#include "api/LibraryState.h"
#include "engine/PassFixtures.h"
#include "support/SimulatorTest.h"

namespace {

using kvrtest::DeviceRegister16;
using kvrtest::DeviceRegister24;
using kvrtest::RegisterField;

// Full steps from home to the first line as the motor registers describe the
// start feed: a fast feed runs 0x3D / move step type full steps between the
// two move ramps and the scan ramp; otherwise the feed runs at scan speed
// after the scan ramp. 0 when the registers hold no feed.
uint32_t FeedFullSteps(const kvrsim::VirtualScanner& scanner) {
  const uint32_t primaryStepType = DeviceRegister16(scanner, 0xA2);
  const auto secondaryStepType = static_cast<uint32_t>(kvr::DefaultModelProfile().moveStepMode);
  const uint32_t primaryRamp = DeviceRegister16(scanner, 0xA4) / primaryStepType;
  const uint32_t secondaryRamp = DeviceRegister16(scanner, 0xAE) / secondaryStepType;
  const uint32_t count = DeviceRegister24(scanner, 0x3D) & 0xFFFFF;
  if (scanner.Register(0x02) & 0x08)
    return count / secondaryStepType + 2 * secondaryRamp + 1 + primaryRamp;
  return count == 0 ? 0 : count / primaryStepType + primaryRamp;
}

// The resolution tails as the device must hold them afterwards.
std::vector<RegisterField> TailFields(uint32_t dpi) {
  std::vector<RegisterField> fields = {{0x35, 0, 1, 1}, {0x36, 4, 1, 1}, {0x33, 4, 1, 0}};
  if (dpi == 1200 || dpi == 600) {
    const uint32_t fine = dpi == 1200 ? 1 : 0;
    fields.insert(fields.end(),
                  {{0x4F, 3, 1, 0}, {0x36, 1, 1, 1}, {0x33, 1, 1, fine}, {0x32, 0, 1, fine}});
    return fields;
  }
  fields.insert(fields.end(), {{0x4F, 3, 1, 1},
                               {0x68, 0, 8, 0x00},
                               {0x69, 0, 8, 0x6D},
                               {0x13, 5, 3, 1},
                               {0x12, 5, 3, 7},
                               {0x1E, 3, 1, dpi == 2400 ? 0u : 1u}});
  if (dpi != 2400) fields.push_back({0x19, 7, 1, 1});
  return fields;
}

// AFE writes (register number, high byte, low byte) in the order sent.
struct AfeWrite {
  uint8_t number;
  uint8_t high;
  uint8_t low;
  bool operator==(const AfeWrite&) const = default;
};

std::vector<AfeWrite> AfeWrites(const std::vector<kvrsim::TransferRecord>& log) {
  std::vector<AfeWrite> writes;
  AfeWrite pending{};
  for (const auto& write : kvrtest::RegisterWrites(log)) {
    if (write.index == 0x51) pending.number = write.value;
    if (write.index == 0x5D) pending.high = write.value;
    if (write.index == 0x5E) {
      pending.low = write.value;
      writes.push_back(pending);
    }
  }
  return writes;
}

struct ImageCase {
  const char* name;
  uint32_t dpi;
  int32_t isGrey;
  int32_t bitsPerSample;
  int32_t topOffset;
  uint32_t feedDistance;
  uint32_t extraLinePeriods;
  uint8_t motorCodes;        // registers 0x3B and 0x3C
  uint32_t stepDividerCode;  // register 0x1C bits 0..2
  uint32_t formatCode;       // register 0x04 bits 4..7
  uint32_t horizontalDpi;    // register 0x2C: the resolution times the pixel divider
};
void PrintTo(const ImageCase& c, std::ostream* os) {
  *os << c.name;
}

class ImageScanTest : public kvrtest::SimulatorTest,
                      public ::testing::WithParamInterface<ImageCase> {};

// Makes sure the image pass is built with the start feed of its resolution
// and top offset, its extra line periods, pixel
// format, final-pass and shading switches, resolution tail, AFE values and
// the motor codes of registers 0x3B/0x3C; a wrong feed row, a missing tail
// write or a swapped flag shows in the device's registers.
TEST_P(ImageScanTest, ProgramsTheScanOfTheSettings) {
  const ImageCase& c = GetParam();
  const int32_t sensorDpi = kvrtest::SensorDpiFor(c.dpi);
  kvrtest::BringUpController(device, sensorDpi, c.dpi <= 300 ? 4 : 8);
  const kvr::PassSettings settings =
      kvrtest::BandSettings(c.dpi, c.isGrey, c.bitsPerSample, c.topOffset);
  ASSERT_EQ(kvr::PrepareImageScan(device, 0, 0, 1, settings), 1);

  EXPECT_EQ(FeedFullSteps(*scanner),
            static_cast<uint32_t>(static_cast<float>(c.feedDistance) /
                                  (static_cast<float>(sensorDpi) / 600.0f)))
      << "feedDistance " << c.feedDistance;
  kvrtest::ExpectFields(*scanner, {{0x1D, 0, 5, c.extraLinePeriods},
                                   {0x3B, 0, 8, c.motorCodes},
                                   {0x3C, 0, 8, c.motorCodes},
                                   {0x1C, 0, 3, c.stepDividerCode},
                                   {0x04, 4, 4, c.formatCode},
                                   {0x0C, 0, 4, c.isGrey ? 0u : 2u},
                                   {0x05, 3, 1, 1},
                                   {0x01, 5, 1, 1},
                                   {0x02, 4, 1, 1},
                                   {0x2C, 0, 16, c.horizontalDpi}});
  kvrtest::ExpectFields(*scanner, TailFields(c.dpi));
  for (uint8_t n = 2; n <= 4; ++n) EXPECT_EQ(scanner->AfeRegister(n), 41) << "gain " << int{n};
  for (uint8_t n = 5; n <= 7; ++n) EXPECT_EQ(scanner->AfeRegister(n), 128) << "offset " << int{n};
}

const ImageCase kImageCases[] = {
    {"Colour2400", 2400, 0, 8, 0, 0, 0, 0x00, 2, 0, 2400},
    {"Colour1200", 1200, 0, 8, 0, 1140, 0, 0x00, 0, 0, 2400},
    {"Colour600", 600, 0, 8, 0, 1310, 0, 0x0A, 0, 0, 2400},
    {"Colour300", 300, 0, 8, 0, 890, 1, 0x0A, 0, 0, 1200},
    {"Colour200", 200, 0, 8, 0, 840, 1, 0x0A, 0, 0, 800},
    {"Colour600Top300", 600, 0, 8, 300, 1310 + 2400, 0, 0x0A, 0, 0, 2400},
    {"Grey16At300Top300", 300, 1, 16, 300, 890 + 2400, 1, 0x0A, 0, 6, 1200},
    // Mode value 2 counts as grey.
    {"Grey8At600Top4000", 600, 2, 8, 4000, 1310 + 32000, 0, 0x0A, 0, 2, 2400},
};

INSTANTIATE_TEST_SUITE_P(Resolutions, ImageScanTest, ::testing::ValuesIn(kImageCases),
                         kvrtest::CaseName());

struct ShadingCase {
  const char* name;
  uint32_t dpi;
  uint32_t windowEnd;  // register 0x85: the pixel window at the full x resolution
};
void PrintTo(const ShadingCase& c, std::ostream* os) {
  *os << c.name;
}

class ShadingPassTest : public kvrtest::SimulatorTest,
                        public ::testing::WithParamInterface<ShadingCase> {};

// Makes sure a shading pass keeps the x resolution of the settings but runs
// the carriage at 600 dpi and the fixed shading speed: at 2400 dpi the step
// divider stays 1 (an image pass there needs 4) and the scan table ends in
// the 366.70334 steps/s entry 1363 at every resolution.
TEST_P(ShadingPassTest, RunsAtTheFixedShadingSpeed) {
  const ShadingCase& c = GetParam();
  const int32_t sensorDpi = kvrtest::SensorDpiFor(c.dpi);
  kvrtest::BringUpController(device, sensorDpi, 8);
  ASSERT_EQ(kvr::PrepareShadingPass(device, 0, 0, 0, kvrtest::BandSettings(c.dpi, 0, 8)), 1);

  EXPECT_EQ(kvrtest::PrimaryTargetEntry(*scanner), 1363);
  kvrtest::ExpectFields(*scanner, {{0x85, 0, 24, c.windowEnd},
                                   {0x2C, 0, 16, static_cast<uint32_t>(sensorDpi)},
                                   {0x1C, 0, 3, 0},
                                   {0x1D, 0, 5, 0},
                                   {0x3B, 0, 8, 0x0A},
                                   {0x3C, 0, 8, 0x0A},
                                   {0x05, 3, 1, 0},
                                   {0x01, 5, 1, 0},
                                   {0x02, 4, 1, 1}});
  kvrtest::ExpectFields(*scanner, TailFields(c.dpi));
}

const ShadingCase kShadingCases[] = {
    {"At2400", 2400, 175 + 10368},
    {"At1200", 1200, 175 + 5184},
    {"At600", 600, 175 + 2592},
    {"At300", 300, 1471},
};

INSTANTIATE_TEST_SUITE_P(Resolutions, ShadingPassTest, ::testing::ValuesIn(kShadingCases),
                         kvrtest::CaseName());

class JobBuildersTest : public kvrtest::SimulatorTest {};

// Makes sure a stationary pass holds the carriage, is no final pass, ends
// with the AFE offsets (no motor-code writes after them) and is also built
// at the calibration-only 100 dpi.
TEST_F(JobBuildersTest, StationaryPassEndsWithTheAfeOffsets) {
  for (const uint32_t dpi : {600u, 100u}) {
    SCOPED_TRACE(dpi);
    kvrtest::BringUpController(device, kvrtest::SensorDpiFor(dpi), 8);
    MarkLog();
    ASSERT_EQ(kvr::PrepareStationaryPass(device, 1, 0, 0, kvrtest::BandSettings(dpi, 0, 8)), 1);
    kvrtest::ExpectFields(
        *scanner,
        {{0x3D, 0, 24, 1}, {0x02, 3, 1, 0}, {0x02, 4, 1, 0}, {0x1D, 0, 5, 0}, {0x05, 3, 1, 0}});
    kvrtest::ExpectFields(*scanner, TailFields(dpi));
    const auto writes = kvrtest::RegisterWrites(LogSinceMark());
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(writes.back(), (kvrtest::RegisterWrite{0x5E, 128}));
    EXPECT_EQ(writes[writes.size() - 3], (kvrtest::RegisterWrite{0x51, 7}));
  }
}

// Makes sure the AFE gains go out as their low byte and the offsets as full
// 16-bit codes, gains 2, 3, 4 then offsets 5, 6, 7, as the builder's last
// AFE writes.
TEST_F(JobBuildersTest, SendsTheAfeGainAndOffsetBytes) {
  struct Case {
    uint16_t gain[3];
    uint16_t offset[3];
    std::vector<AfeWrite> expected;
  };
  const Case cases[] = {
      {{41, 41, 41},
       {128, 128, 128},
       {{2, 0x00, 0x29},
        {3, 0x00, 0x29},
        {4, 0x00, 0x29},
        {5, 0x00, 0x80},
        {6, 0x00, 0x80},
        {7, 0x00, 0x80}}},
      {{0x1234, 7, 300},
       {0x1FF, 0, 511},
       {{2, 0x00, 0x34},
        {3, 0x00, 0x07},
        {4, 0x00, 0x2C},
        {5, 0x01, 0xFF},
        {6, 0x00, 0x00},
        {7, 0x01, 0xFF}}},
  };
  kvrtest::BringUpController(device, 2400, 8);
  for (const Case& c : cases) {
    kvr::PassSettings settings = kvrtest::BandSettings(600, 0, 8);
    for (int n = 0; n < 3; ++n) {
      settings.afeGain[n] = c.gain[n];
      settings.afeOffset[n] = c.offset[n];
    }
    MarkLog();
    ASSERT_EQ(kvr::PrepareImageScan(device, 0, 0, 1, settings), 1);
    const auto afe = AfeWrites(LogSinceMark());
    ASSERT_GE(afe.size(), 6u);
    EXPECT_EQ(std::vector<AfeWrite>(afe.end() - 6, afe.end()), c.expected);
  }
}

// Makes sure a failed AFE gain (or offset) write ends the builder with 0 at
// once: the failed transfer is the last one the device sees, so no offset
// and no motor-code write follows it.
TEST_F(JobBuildersTest, AfeWriteFailureEndsTheBuilder) {
  kvrtest::BringUpController(device, 2400, 8);
  const kvr::PassSettings settings = kvrtest::BandSettings(600, 0, 8);
  MarkLog();
  ASSERT_EQ(kvr::PrepareImageScan(device, 0, 0, 1, settings), 1);
  const auto dryRun = LogSinceMark();

  for (const uint8_t afeNumber : {uint8_t{2}, uint8_t{3}, uint8_t{4}, uint8_t{5}}) {
    SCOPED_TRACE(int{afeNumber});
    // The builder's own write of this AFE register is its last one in the
    // dry run (the sensor mode's AFE set comes earlier).
    uint64_t nth = 0;
    uint64_t controlOuts = 0;
    for (const auto& record : dryRun) {
      if (record.kind != kvrsim::TransferKind::ControlOut) continue;
      ++controlOuts;
      if (record.data.size() >= 2 && record.data[0] == 0x51 && record.data[1] == afeNumber)
        nth = controlOuts;
    }
    ASSERT_NE(nth, 0u);

    MarkLog();
    scanner->InjectFault({kvrsim::FaultAction::Fail, kvrsim::TransferKind::ControlOut, nth});
    EXPECT_EQ(kvr::PrepareImageScan(device, 0, 0, 1, settings), 0);
    scanner->ClearFaults();
    const auto log = LogSinceMark();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().status, kvrsim::Status::Error);
    ASSERT_GE(log.back().data.size(), 2u);
    EXPECT_EQ(log.back().data[0], 0x51);
    EXPECT_EQ(log.back().data[1], afeNumber);
  }
}

// Makes sure a start feed beyond the controller's 16-bit feed field (1310 +
// 8029 x 8 at 600 dpi) or a line count beyond its 24-bit field is refused
// before anything is written, instead of wrapping to a feed higher up the
// glass or to a short scan.
TEST_F(JobBuildersTest, RefusesAFeedOrLineCountBeyondItsRegister) {
  kvrtest::BringUpController(device, 2400, 8);
  struct Case {
    int32_t topOffset;
    int32_t lineCount;
    int result;
  };
  for (const Case& c : {Case{8028, 10, 1}, Case{8029, 10, 0}, Case{0, 0xFFFFFF, 1},
                        Case{0, 0x1000000, 0}}) {
    SCOPED_TRACE(std::to_string(c.topOffset) + " " + std::to_string(c.lineCount));
    kvr::PassSettings settings = kvrtest::BandSettings(600, 1, 8, c.topOffset);
    settings.lineCount = c.lineCount;
    MarkLog();
    EXPECT_EQ(kvr::PrepareImageScan(device, 0, 0, 1, settings), c.result);
    if (c.result == 0) {
      EXPECT_TRUE(LogSinceMark().empty());
    }
  }
}

// Makes sure resolutions the builders have no row for, and sample depths the
// controller cannot send, are refused before any transfer, so no pass is
// ever half programmed; 100 dpi is a calibration resolution only.
TEST_F(JobBuildersTest, RefusesUnlistedResolutionsBeforeAnyDeviceWork) {
  kvrtest::BringUpController(device, 2400, 8);
  struct Case {
    uint32_t dpi;
    int32_t bitsPerSample;
    int image, stationary, shading;  // expected results
  };
  const Case cases[] = {
      {400, 8, 0, 0, 0}, {500, 8, 0, 0, 0}, {4800, 8, 0, 0, 0}, {199, 8, 0, 0, 0},
      {0, 8, 0, 0, 0},   {100, 8, 0, 1, 1}, {600, 12, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dpi << " dpi, " << c.bitsPerSample << " bits");
    const kvr::PassSettings settings = kvrtest::BandSettings(c.dpi, 0, c.bitsPerSample);
    MarkLog();
    EXPECT_EQ(kvr::PrepareImageScan(device, 0, 0, 1, settings), c.image);
    if (c.image == 0) {
      EXPECT_TRUE(LogSinceMark().empty());
    }
    MarkLog();
    EXPECT_EQ(kvr::PrepareStationaryPass(device, 1, 0, 0, settings), c.stationary);
    if (c.stationary == 0) {
      EXPECT_TRUE(LogSinceMark().empty());
    }
    MarkLog();
    EXPECT_EQ(kvr::PrepareShadingPass(device, 0, 0, 0, settings), c.shading);
    if (c.shading == 0) {
      EXPECT_TRUE(LogSinceMark().empty());
    }
  }
  for (const uint32_t dpi : {400u, 500u, 4800u, 100u, 199u, 0u})
    EXPECT_EQ(kvr::ImageScanResolution(kvr::DefaultModelProfile(), dpi), 0) << dpi;
  for (const uint32_t dpi : {200u, 300u, 600u, 1200u, 2400u})
    EXPECT_EQ(kvr::ImageScanResolution(kvr::DefaultModelProfile(), dpi), 1) << dpi;
}

}  // namespace

namespace {

// The public header's resolutions are exactly the table's image rows, and
// every one of them plans a scan with the sensor mode of its band.
TEST(ResolutionTableTest, PublishedResolutionsAreTheImageRows) {
  const uint32_t published[] = {KVRSCAN_RESOLUTIONS};
  for (uint32_t dpi = 1; dpi <= 4800; ++dpi) {
    const bool listed = std::find(std::begin(published), std::end(published), dpi) !=
                        std::end(published);
    EXPECT_EQ(kvr::ImageScanResolution(kvr::DefaultModelProfile(), dpi), listed) << dpi;
  }
  kvr::ResetLibraryForTests();
  for (const uint32_t dpi : published) {
    SCOPED_TRACE(dpi);
    ASSERT_EQ(kvr::SetParameter(0, dpi, 0, 0, 100, 10, 16), 1);
    kvr::ScanPlan plan;
    ASSERT_TRUE(kvr::PlanScan(kvr::TheLibrary().request, kvr::DefaultModelProfile(), &plan));
    EXPECT_EQ(plan.sensorResolution, dpi <= 300 ? 1200 : 2400);
    EXPECT_EQ(plan.row->image.stepMode, dpi <= 300 ? 4 : 8);
    EXPECT_EQ(plan.calibration.band.resolution, dpi <= 300 ? 300u : dpi);
    EXPECT_EQ(plan.cache.linesPerBlock, plan.cache.blockBytes / plan.imagePass.lineBytes);
  }
  kvr::ResetLibraryForTests();
}

}  // namespace
