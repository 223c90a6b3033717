// Shading and gamma uploads as the device receives them: table contents in
// controller memory, the plane addresses, block skipping from the shadow of
// register 0x06, the final register writes and the stop at the first failure.
#include <gtest/gtest.h>

#include <vector>

#include "api/DeviceEntries.h"
#include "calibration/CalibrationWire.h"
#include "calibration/ShadingTables.h"
#include "device/ControllerInit.h"
#include "device/RegisterProtocol.h"
#include "support/SimulatorTest.h"

namespace {

using calibtest::LittleEndianBytes;
using calibtest::MemoryWrite;
using calibtest::MemoryWrites;

constexpr uint32_t kPixels = 3888;

class TableUpload : public kvrtest::SimulatorTest {
 protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    ASSERT_EQ(kvr::OpenScanner(device), 1);
    for (int p = 0; p < 3; ++p) {
      white[p].resize(kPixels);
      dark[p].resize(kPixels);
      for (uint32_t i = 0; i < kPixels; ++i) {
        dark[p][i] = static_cast<uint16_t>(800 + 100 * p + i % 37);
        white[p][i] = static_cast<uint16_t>(30000 + 1000 * p + (i * 13) % 4000);
      }
    }
    // Register 0x01 bit 1 set, so that its clearing shows.
    ASSERT_EQ(kvr::WriteRegisterBits(device, 0x01, 1, 1, 1), 1);
    MarkLog();
  }

  std::vector<uint8_t> ExpectedTable(int plane, bool skip) const {
    return LittleEndianBytes(
        kvr::BuildShadingTable(white[plane].data(), dark[plane].data(), kPixels, 6,
                               static_cast<uint32_t>(device.controller.ShadingGainUnity), skip));
  }

  // The lines of plane p as the colour they carry: plane 0 blue, 1 red,
  // 2 green.
  static kvr::ColourReferences ByColour(const std::vector<uint16_t> (&planes)[3]) {
    auto line = [&](int p) { return std::make_shared<std::vector<uint16_t>>(planes[p]); };
    return {line(1), line(2), line(0)};
  }

  int UploadColour() {
    return kvr::UploadColourShading(device, ByColour(white), ByColour(dark), kPixels, 6);
  }

  std::vector<uint16_t> white[3], dark[3];
};

TEST_F(TableUpload, ColourTablesReachTheirPlaneAddresses) {
  // Makes sure the three tables land, skipped layout and all, at ShadingAddress
  // 0, 1, 2 in plane order and that register 0x01 bit 1 is cleared afterwards
  // (a swapped plane or a missing skip shows as different memory).
  ASSERT_EQ(UploadColour(), 1);
  const auto& address = device.controller.ShadingAddress;
  const uint32_t bytes = 2 * (30 * 256 + 228);
  EXPECT_EQ(MemoryWrites(LogSinceMark()),
            (std::vector<MemoryWrite>{{address[0], bytes}, {address[1], bytes}, {address[2], bytes}}));
  for (int p = 0; p < 3; ++p)
    EXPECT_EQ(scanner->Memory(address[p], bytes), ExpectedTable(p, true)) << "plane " << p;
  EXPECT_EQ(scanner->Register(0x01) & 0x02, 0);
  const auto writes = kvrtest::RegisterWrites(LogSinceMark());
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back().index, 0x01);
}

TEST_F(TableUpload, GapFreeModeLeavesNoSkips) {
  // Makes sure that with register 0x06 bits 5..7 = 2 (as shadowed) the grey
  // table is 2 × (12 + 2 × 3888) bytes with no gaps.
  ASSERT_EQ(kvr::WriteRegisterBits(device, 0x06, 5, 3, 2), 1);
  MarkLog();
  ASSERT_EQ(kvr::UploadGreyShading(device, &white[1], &dark[1], kPixels, 6), 1);
  const uint32_t bytes = 2 * (12 + 2 * kPixels);
  const uint32_t address = device.controller.ShadingAddress[0];
  EXPECT_EQ(MemoryWrites(LogSinceMark()), (std::vector<MemoryWrite>{{address, bytes}}));
  EXPECT_EQ(scanner->Memory(address, bytes), ExpectedTable(1, false));
  EXPECT_EQ(scanner->Register(0x01) & 0x02, 0);
}

TEST_F(TableUpload, FailedPlaneWriteStopsTheUpload) {
  // Makes sure a failed table write ends the upload with 0: the later plane
  // is not sent and register 0x01 is not touched.
  scanner->InjectFault({kvrsim::FaultAction::Fail, kvrsim::TransferKind::BulkOut, 2});
  EXPECT_EQ(UploadColour(), 0);
  EXPECT_EQ(MemoryWrites(LogSinceMark()).size(), 2u);
  EXPECT_TRUE(kvrtest::RegisterWrites(LogSinceMark()).empty());
  EXPECT_EQ(scanner->Register(0x01) & 0x02, 0x02);
}

TEST_F(TableUpload, MissingReferenceIsRefused) {
  // Makes sure an absent or short reference is a 0 result with nothing sent.
  EXPECT_EQ(kvr::UploadGreyShading(device, nullptr, &dark[0], kPixels, 6), 0);
  const std::vector<uint16_t> shortLine(kPixels - 1, 1000);
  EXPECT_EQ(kvr::UploadGreyShading(device, &white[0], &shortLine, kPixels, 6), 0);
  kvr::ColourReferences missingGreen = ByColour(white);
  missingGreen.green.reset();
  EXPECT_EQ(kvr::UploadColourShading(device, missingGreen, ByColour(dark), kPixels, 6), 0);
  EXPECT_TRUE(LogSinceMark().empty());
}

TEST_F(TableUpload, GammaRegistersThenThreeIdenticalTables) {
  // Makes sure of the gamma sequence: register pairs 0xC5, 0xC7, 0xC9 zeroed,
  // 0xBD = 0, 0xBE = 7, then three 512-byte tables at 0x01000000, 0x01000200,
  // 0x01000400 holding the curve for gamma 1.6 (entry 0 = 2048, 255 = 0xFFFF).
  ASSERT_EQ(kvr::UploadGammaTables(device, 16), 1);
  const std::vector<kvrtest::RegisterWrite> expectedWrites = {
      {0xC5, 0}, {0xC6, 0}, {0xC7, 0}, {0xC8, 0}, {0xC9, 0}, {0xCA, 0}, {0xBD, 0}, {0xBE, 7}};
  EXPECT_EQ(kvrtest::RegisterWrites(LogSinceMark()), expectedWrites);
  EXPECT_EQ(MemoryWrites(LogSinceMark()),
            (std::vector<MemoryWrite>{{0x01000000, 512}, {0x01000200, 512}, {0x01000400, 512}}));
  std::vector<uint16_t> curve(256);
  kvr::BuildGammaTable(16, curve.data());
  for (uint32_t address : {0x01000000u, 0x01000200u, 0x01000400u}) {
    const std::vector<uint8_t> memory = scanner->Memory(address, 512);
    EXPECT_EQ(memory, LittleEndianBytes(curve)) << std::hex << address;
    EXPECT_EQ(memory[0] | (memory[1] << 8), 2048);
    EXPECT_EQ(memory[2] | (memory[3] << 8), 3158);
    EXPECT_EQ(memory[510] | (memory[511] << 8), 0xFFFF);
  }
}

TEST_F(TableUpload, GammaStopsAtTheFirstFailedWrite) {
  // Makes sure a failed register write ends the gamma upload with 0 before
  // any table is sent.
  scanner->InjectFault({kvrsim::FaultAction::Fail, kvrsim::TransferKind::ControlOut, 3});
  EXPECT_EQ(kvr::UploadGammaTables(device, 16), 0);
  EXPECT_TRUE(MemoryWrites(LogSinceMark()).empty());
  EXPECT_EQ(kvrtest::RegisterWrites(LogSinceMark()).size(), 6u);  // pairs 0xC5, 0xC7, then the failed 0xC9
}

TEST_F(TableUpload, GammaOfZeroIsRefused) {
  // Makes sure a gamma with no curve is refused before any device work.
  EXPECT_EQ(kvr::UploadGammaTables(device, 0), 0);
  EXPECT_TRUE(LogSinceMark().empty());
}

}  // namespace
