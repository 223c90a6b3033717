#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "datapath/LineAcquisition.h"
#include "engine/JobBuilders.h"
#include "engine/PassFixtures.h"
#include "engine/ScanProgramming.h"
#include "support/SimulatorTest.h"

namespace {

// The register reads of WaitForImageData as the device sees them.
constexpr uint16_t kReadBank1 = 0x18E;
constexpr uint16_t kStatusArgument = 0x0122;  // register 0x101
constexpr uint16_t kCountArgument = 0x0222;   // register 0x102

bool IsRead(const kvrsim::TransferRecord& record, uint16_t argument) {
  return record.kind == kvrsim::TransferKind::ControlIn && record.value == kReadBank1 &&
         record.index == argument;
}

// A settings record for a pass of counting-pattern lines.
class CountingScannerTest : public kvrtest::SimulatorTest {
 protected:
  kvrsim::Options MakeOptions() override {
    kvrsim::Options options = kvrtest::ScannerOptions();
    options.countingPattern = true;
    return options;
  }

  // Builds and starts a stationary calibration-style pass.
  void StartStationaryPass(uint32_t dpi, int32_t isGrey, int32_t bits, int32_t lines) {
    kvrtest::BringUpController(device, kvrtest::SensorDpiFor(dpi), 8);
    const kvr::PassSettings settings = kvrtest::BandSettings(dpi, isGrey, bits, 0, lines);
    ASSERT_EQ(kvr::PrepareStationaryPass(device, 1, 0, 0, settings), 1);
    ASSERT_EQ(kvr::StartPass(device), 1);
  }
};

struct ProducedCase {
  const char* name;
  uint32_t dpi;
  int32_t isGrey;
};
void PrintTo(const ProducedCase& c, std::ostream* os) {
  *os << c.name;
}

class PassProductionTest : public CountingScannerTest,
                           public ::testing::WithParamInterface<ProducedCase> {};

// Makes sure an image pass built by the builder and started by hand yields
// whole raw lines of LineBytes bytes, back to back and in order (the high
// byte of every 16-bit counting sample is the line number), no byte more,
// captured at the vertical resolution asked for.
TEST_P(PassProductionTest, YieldsRawLinesAtTheRequestedResolution) {
  const ProducedCase& c = GetParam();
  constexpr int32_t kLines = 6;
  kvrtest::BringUpController(device, kvrtest::SensorDpiFor(c.dpi), c.dpi <= 300 ? 4 : 8);
  const kvr::PassSettings settings = kvrtest::BandSettings(c.dpi, c.isGrey, 16, 0, kLines);
  ASSERT_EQ(kvr::PrepareImageScan(device, 0, 0, 1, settings), 1);
  ASSERT_EQ(device.pass.LineBytes, kvrtest::RawLineBytes(settings));
  ASSERT_EQ(kvr::StartPass(device), 1);

  const uint32_t lineBytes = device.pass.LineBytes;
  std::vector<uint8_t> lines(kLines * lineBytes);
  ASSERT_EQ(kvr::ReadLines(device, kvr::ProgrammedPassFormat(device), lines.data(), kLines), 1);
  for (uint32_t i = 0; i < kLines; ++i) {
    for (uint32_t b = 1; b < lineBytes; b += 2) {
      ASSERT_EQ(lines[i * lineBytes + b], i) << "line " << i << " byte " << b;
    }
  }
  EXPECT_EQ(scanner->ImageBytesBuffered(), 0u);
  EXPECT_NEAR(scanner->LinePitchInches(), 1.0 / c.dpi, 0.01 / c.dpi);

  EXPECT_EQ(kvr::EndPass(device), 1);
  EXPECT_EQ(scanner->Register(0x01) & 0x01, 0);
}

const ProducedCase kProducedCases[] = {
    {"Grey2400", 2400, 1}, {"Grey1200", 1200, 1}, {"Grey600", 600, 1},
    {"Colour600", 600, 0}, {"Grey300", 300, 1},   {"Grey200", 200, 1},
};

INSTANTIATE_TEST_SUITE_P(Resolutions, PassProductionTest, ::testing::ValuesIn(kProducedCases),
                         kvrtest::CaseName());

struct ReorderCase {
  const char* name;
  uint32_t dpi;
  int32_t isGrey;
  int32_t bits;
};
void PrintTo(const ReorderCase& c, std::ostream* os) {
  *os << c.name;
}

class ReorderedLinesTest : public CountingScannerTest,
                           public ::testing::WithParamInterface<ReorderCase> {};

// Makes sure ReadReorderedLines hands the reordering the pass's channel count
// and sample size: every line comes out in pixel order, a colour pixel as
// (plane 1, plane 2, plane 0); a wrong channel count or eight-bit flag
// scrambles the samples.
TEST_P(ReorderedLinesTest, ReordersEveryLineOfThePass) {
  const ReorderCase& c = GetParam();
  constexpr int32_t kLines = 3;
  StartStationaryPass(c.dpi, c.isGrey, c.bits, kLines);
  const uint32_t lineBytes = device.pass.LineBytes;
  std::vector<uint8_t> lines(kLines * lineBytes);
  ASSERT_EQ(
      kvr::ReadReorderedLines(device, kvr::ProgrammedPassFormat(device), lines.data(), kLines), 1);

  const uint32_t planes = c.isGrey ? 1 : 3;
  const uint32_t sampleBytes = static_cast<uint32_t>(c.bits / 8);
  const uint32_t pixels = lineBytes / planes / sampleBytes;
  const uint32_t planeOrder[3] = {1, 2, 0};
  for (uint32_t i = 0; i < kLines; ++i) {
    const uint8_t* line = lines.data() + i * lineBytes;
    for (uint32_t p = 0; p < pixels; ++p) {
      for (uint32_t k = 0; k < planes; ++k) {
        const uint32_t plane = c.isGrey ? 0 : planeOrder[k];
        const uint16_t expected = kvrsim::CountingSample(i, plane, p);
        const uint8_t* sample = line + (p * planes + k) * sampleBytes;
        const uint16_t got =
            sampleBytes == 2 ? static_cast<uint16_t>(sample[0] | (sample[1] << 8)) : sample[0];
        ASSERT_EQ(got, sampleBytes == 2 ? expected : (expected & 0xFF))
            << "line " << i << " pixel " << p << " component " << k;
      }
    }
  }
}

const ReorderCase kReorderCases[] = {
    {"Grey16At300", 300, 1, 16},
    {"Colour8At600", 600, 0, 8},
};

INSTANTIATE_TEST_SUITE_P(Formats, ReorderedLinesTest, ::testing::ValuesIn(kReorderCases),
                         kvrtest::CaseName());

class LineAcquisitionTest : public CountingScannerTest {};

// Makes sure a status with the data-ready bit on the first read ends the wait
// at once with 1, without reading the count register.
TEST_F(LineAcquisitionTest, ReadyStatusOnTheFirstReadEndsTheWait) {
  StartStationaryPass(600, 0, 8, 4);
  MarkLog();
  EXPECT_EQ(kvr::WaitForImageData(device), 1);
  const auto log = LogSinceMark();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(IsRead(log[0], kStatusArgument));
  ASSERT_FALSE(log[0].data.empty());
  EXPECT_NE(log[0].data[0] & 0x10, 0);
}

// Makes sure a pass that stays pending (bit 6, no data: the carriage still
// feeding to the first line) for 60 000 ms makes StartPass fail, polling only
// the status register meanwhile.
TEST_F(LineAcquisitionTest, PendingForSixtySecondsFailsTheStart) {
  kvrtest::BringUpController(device, 2400, 8);
  // A long feed keeps the first line far away in device time.
  const kvr::PassSettings settings = kvrtest::BandSettings(600, 0, 8, 300, 4);
  ASSERT_EQ(kvr::PrepareImageScan(device, 0, 0, 1, settings), 1);
  kvrtest::ScopedFakeClock clock(5000);
  MarkLog();
  const uint64_t startMs = kvrtest::ScopedFakeClock::Now();
  EXPECT_EQ(kvr::StartPass(device), 0);
  EXPECT_GE(kvrtest::ScopedFakeClock::Now() - startMs, 60000u);

  size_t statusReads = 0;
  for (const auto& record : LogSinceMark()) {
    if (record.kind != kvrsim::TransferKind::ControlIn) continue;
    ASSERT_TRUE(IsRead(record, kStatusArgument)) << record.decoded;
    ASSERT_FALSE(record.data.empty());
    EXPECT_EQ(record.data[0] & 0x50, 0x40) << "status 0x" << std::hex << int{record.data[0]};
    ++statusReads;
  }
  EXPECT_GE(statusReads, 2u);
}

// Makes sure that with neither status bit (the pass drained) the wait polls
// the count register, at least once, and gives up with 0 after 60 000 ms of
// zero counts.
TEST_F(LineAcquisitionTest, ZeroCountForSixtySecondsFailsTheWait) {
  StartStationaryPass(600, 0, 8, 2);
  std::vector<uint8_t> lines(2 * device.pass.LineBytes);
  ASSERT_EQ(kvr::ReadLines(device, kvr::ProgrammedPassFormat(device), lines.data(), 2), 1);

  kvrtest::ScopedFakeClock clock(1000);
  MarkLog();
  const uint64_t startMs = kvrtest::ScopedFakeClock::Now();
  EXPECT_EQ(kvr::WaitForImageData(device), 0);
  EXPECT_GE(kvrtest::ScopedFakeClock::Now() - startMs, 60000u);

  const auto log = LogSinceMark();
  ASSERT_GE(log.size(), 2u);
  EXPECT_TRUE(IsRead(log[0], kStatusArgument));
  ASSERT_FALSE(log[0].data.empty());
  EXPECT_EQ(log[0].data[0] & 0x50, 0);
  for (size_t i = 1; i < log.size(); ++i) {
    ASSERT_TRUE(IsRead(log[i], kCountArgument)) << log[i].decoded;
    ASSERT_GE(log[i].data.size(), 4u);
    EXPECT_EQ(log[i].data[0] | log[i].data[1] | log[i].data[2] | log[i].data[3], 0);
  }
}

// Makes sure a failed status or count read ends the wait with 0 at once,
// in either phase.
TEST_F(LineAcquisitionTest, FailedReadEndsTheWait) {
  kvrtest::BringUpController(device, 2400, 8);
  kvrtest::ScopedFakeClock clock(1);
  for (const auto action : {kvrsim::FaultAction::Fail, kvrsim::FaultAction::DropTrailer}) {
    for (const uint64_t nth : {1u, 2u, 3u}) {  // the status read, then count reads
      SCOPED_TRACE(testing::Message() << "read " << nth);
      MarkLog();
      scanner->InjectFault({action, kvrsim::TransferKind::ControlIn, nth});
      EXPECT_EQ(kvr::WaitForImageData(device), 0);
      scanner->ClearFaults();
      EXPECT_EQ(LogSinceMark().size(), nth) << "reads went on after the failed one";
    }
  }
}

// Makes sure line reads move exactly count x LineBytes bytes in one bulk read
// and refuse a negative count without touching the device.
TEST_F(LineAcquisitionTest, ReadsCountLinesInOneBulkTransfer) {
  StartStationaryPass(300, 1, 16, 8);
  const uint32_t lineBytes = device.pass.LineBytes;
  std::vector<uint8_t> lines(3 * lineBytes);

  MarkLog();
  EXPECT_EQ(kvr::ReadLines(device, kvr::ProgrammedPassFormat(device), lines.data(), -1), 0);
  EXPECT_EQ(kvr::ReadReorderedLines(device, kvr::ProgrammedPassFormat(device), lines.data(), -1),
            0);
  EXPECT_EQ(kvr::ReadLines(device, kvr::ProgrammedPassFormat(device), lines.data(), 0), 1);
  EXPECT_TRUE(LogSinceMark().empty());

  ASSERT_EQ(kvr::ReadLines(device, kvr::ProgrammedPassFormat(device), lines.data(), 3), 1);
  size_t bulkReads = 0;
  for (const auto& record : LogSinceMark()) {
    if (record.kind != kvrsim::TransferKind::BulkIn) continue;
    ++bulkReads;
    EXPECT_EQ(record.length, 3 * lineBytes);
  }
  EXPECT_EQ(bulkReads, 1u);
  EXPECT_EQ(lines[2 * lineBytes + 1], 2) << "third line holds line 2 of the pass";
}

}  // namespace
