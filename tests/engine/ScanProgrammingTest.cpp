#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "device/ScannerIds.h"
#include "device/UsbScanDevice.h"
#include "engine/PassFixtures.h"
#include "engine/ScanJob.h"
#include "engine/ScanProgramming.h"
#include "platform/Clock.h"
#include "support/SimulatorTest.h"

namespace {

using kvrtest::RegisterField;

struct JobShape {
  uint16_t dpi;
  uint8_t pixelDivider;
  uint32_t segmentPixels;
  uint8_t isGrey;
  uint8_t bitsPerSample;
  float linePeriod;
  uint8_t extraLinePeriods = 0;
  uint32_t feedDistance = 0;
};

kvr::ScanJob MakeJob(const JobShape& shape) {
  kvr::ScanJob job;
  job.feedDistance = shape.feedDistance;
  job.segmentPixels = shape.segmentPixels;
  job.lineCount = 100;
  job.xResolution = shape.dpi;
  job.yResolution = shape.dpi;
  job.isGrey = shape.isGrey;
  job.greyChannel = 1;
  job.bitsPerSample = shape.bitsPerSample;
  job.linePeriod = shape.linePeriod;
  job.exposure[0] = 0.65f;
  job.exposure[1] = 0.65f;
  job.exposure[2] = 0.32f;
  job.pixelDivider = shape.pixelDivider;
  job.extraLinePeriods = shape.extraLinePeriods;
  job.finalPass = 1;
  job.stepMode = static_cast<uint8_t>(kvrtest::g_scanStepMode);
  return job;
}

const JobShape kColour600{600, 4, 2592, 0, 8, 0.909f, 0, 1310};
const JobShape kGrey2400{2400, 1, 10368, 1, 8, 9.2369995f};

struct ProgrammingCase {
  const char* name;
  int32_t sensorDpi;
  int32_t scanStepMode;
  JobShape shape;
  uint32_t lineBytes;
  uint8_t channelsMinusOne;
  uint8_t sixteenBit;
  uint32_t linePeriodCount;
  uint16_t primaryTargetEntry;  // the scan-speed entry of the scan table
  std::vector<RegisterField> fields;
};
void PrintTo(const ProgrammingCase& c, std::ostream* os) {
  *os << c.name;
}

class ProgrammingCaseTest : public kvrtest::SimulatorTest,
                            public ::testing::WithParamInterface<ProgrammingCase> {};

// Makes sure a programmed pass leaves the controller with the pixel window,
// resolution, format, line count, line period, on-times, step divider, scan
// table and start feed of the worked examples, and the runtime values the
// line reader uses; a wrong register or a wrong precision shows as a value
// off by one or more.
TEST_P(ProgrammingCaseTest, LeavesTheControllerProgrammedForThePass) {
  const ProgrammingCase& c = GetParam();
  kvrtest::BringUpController(device, c.sensorDpi, c.scanStepMode);
  ASSERT_EQ(kvr::ProgramScanPass(device, MakeJob(c.shape)), 1);

  EXPECT_EQ(device.pass.LineBytes, c.lineBytes);
  EXPECT_EQ(device.pass.ChannelsMinusOne, c.channelsMinusOne);
  EXPECT_EQ(device.pass.SixteenBit, c.sixteenBit);
  EXPECT_EQ(device.pass.LinePeriodCount, c.linePeriodCount);
  EXPECT_EQ(kvrtest::PrimaryTargetEntry(*scanner), c.primaryTargetEntry);
  kvrtest::ExpectFields(*scanner, c.fields);
}

// Fields every moving pass of the table sets the same way.
std::vector<RegisterField> WithCommon(std::vector<RegisterField> fields, uint32_t planesMinusOne) {
  const std::vector<RegisterField> common = {
      {0x80, 0, 16, 175}, {0x82, 0, 24, 175}, {0x0C, 0, 4, planesMinusOne},
      {0x02, 4, 1, 1},    {0x02, 2, 1, 0},    {0x05, 3, 1, 1},
      {0x01, 5, 1, 0},    {0x0D, 0, 8, 0x05}, {0x19, 0, 1, 1},
      {0x1E, 0, 1, 1},    {0x1B, 7, 1, 1},    {0x08, 4, 1, 0},
  };
  fields.insert(fields.end(), common.begin(), common.end());
  return fields;
}

const std::vector<RegisterField> kColourOnTimes = {
    {0x60, 2, 1, 0}, {0x8A, 0, 24, 2600}, {0x8D, 0, 24, 2600}, {0x90, 0, 24, 1280}};
const std::vector<RegisterField> kGreyOnTimes = {
    {0x60, 2, 1, 1}, {0x8A, 0, 24, 780}, {0x8D, 0, 24, 2080}, {0x90, 0, 24, 2336}};

std::vector<RegisterField> Join(std::vector<RegisterField> a, const std::vector<RegisterField>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const ProgrammingCase kProgrammingCases[] = {
    // F = 10908, scan speed 366.70334 on the slow curve: a 24-entry table
    // ending in 1363; feed 1310 is 327 full steps, a fast feed of 278
    // microsteps; motor phase 623 / 739.
    {"Colour8At600", 2400, 8, kColour600, 3 * 7776, 2, 0, 3636, 1363,
     WithCommon(Join({{0x25, 0, 24, 300},
                      {0x04, 4, 4, 0},
                      {0x85, 0, 24, 2767},
                      {0x2C, 0, 16, 2400},
                      {0x05, 6, 2, 2},
                      {0x7D, 0, 24, 3636},
                      {0x1D, 0, 5, 0},
                      {0x1C, 0, 3, 0},
                      {0xA4, 0, 16, 24},
                      {0x3D, 0, 24, 278},
                      {0x02, 3, 1, 1},
                      {0xB2, 0, 24, 623},
                      {0xB5, 0, 24, 739}},
                     kColourOnTimes),
                2)},
    {"Colour16At600",
     2400,
     8,
     {600, 4, 2592, 0, 16, 0.909f},
     3 * 15552,
     2,
     1,
     3636,
     1363,
     WithCommon({{0x04, 4, 4, 4}, {0x85, 0, 24, 2767}, {0x25, 0, 24, 300}}, 2)},
    {"Colour8At1200",
     2400,
     8,
     {1200, 2, 5184, 0, 8, 2.583f},
     3 * 15552,
     2,
     0,
     10332,
     /* F = 61992 */ 61992 / 8,
     WithCommon({{0x85, 0, 24, 175 + 5184}, {0x2C, 0, 16, 2400}, {0x1C, 0, 3, 0}}, 2)},
    // F = 4 x LinePeriodCount = 147792: the step divider becomes 4 (code 2).
    {"Grey8At2400", 2400, 8, kGrey2400, 3 * 10368, 0, 0, 36948, 147792 / 4 / 8,
     WithCommon(Join({{0x85, 0, 24, 175 + 10368},
                      {0x2C, 0, 16, 2400},
                      {0x04, 4, 4, 2},
                      {0x25, 0, 24, 100},
                      {0x7D, 0, 24, 36948},
                      {0x1C, 0, 3, 2}},
                     kGreyOnTimes),
                0)},
    {"Colour8At300",
     1200,
     8,
     {300, 4, 1296, 0, 8, 0.387f, 1},
     3 * 3888,
     2,
     0,
     1548,
     /* F = 4644 */ 580,
     WithCommon({{0x85, 0, 24, 1471}, {0x2C, 0, 16, 1200}, {0x05, 6, 2, 1}, {0x1D, 0, 5, 1}}, 2)},
    {"Colour8At200",
     1200,
     8,
     {200, 4, 864, 0, 8, 0.387f, 1},
     3 * 2592,
     2,
     0,
     1548,
     /* F = 3096 */ 387,
     WithCommon({{0x85, 0, 24, 1471}, {0x2C, 0, 16, 800}, {0x05, 6, 2, 1}}, 2)},
    // LineRepeat 2 and D = 2 make F equal to LinePeriodCount.
    {"Grey16At300",
     1200,
     8,
     {300, 4, 1296, 1, 16, 1.161f, 1},
     7776,
     0,
     1,
     4644,
     4644 / 8,
     WithCommon(Join({{0x04, 4, 4, 6}, {0x1D, 0, 5, 1}, {0x85, 0, 24, 1471}, {0x25, 0, 24, 100}},
                     kGreyOnTimes),
                0)},
};

INSTANTIATE_TEST_SUITE_P(WorkedExamples, ProgrammingCaseTest,
                         ::testing::ValuesIn(kProgrammingCases), kvrtest::CaseName());

class ScanProgrammingTest : public kvrtest::SimulatorTest {};

std::vector<uint16_t> RegisterIndexes(const std::vector<kvrtest::RegisterWrite>& writes) {
  std::vector<uint16_t> indexes;
  for (const auto& write : writes) indexes.push_back(write.index);
  return indexes;
}

bool Writes(const std::vector<kvrtest::RegisterWrite>& writes, uint16_t index) {
  return std::any_of(writes.begin(), writes.end(),
                     [index](const auto& write) { return write.index == index; });
}

// Makes sure a stationary pass holds the carriage: feed count 1, no fast feed,
// no moving pass, motor phase 0, and four equal table words of one line period
// divided by the step divider the last moving pass left; it sets no step type
// and builds no move table.
TEST_F(ScanProgrammingTest, StationaryPassHoldsTheCarriageOnAFlatTable) {
  kvrtest::BringUpController(device, 2400, 8);
  kvr::ScanJob stationary = MakeJob(kGrey2400);
  stationary.stationary = 1;
  stationary.finalPass = 0;

  struct Step {
    bool movingPassFirst;
    uint16_t word;  // 36948 / divider
  };
  for (const Step step : {Step{false, 36948}, Step{true, 36948 / 4}}) {
    SCOPED_TRACE(step.movingPassFirst ? "after a moving pass (divider 4)" : "divider 1");
    if (step.movingPassFirst) {
      ASSERT_EQ(kvr::ProgramScanPass(device, MakeJob(kGrey2400)), 1);
    }
    MarkLog();
    ASSERT_EQ(kvr::ProgramScanPass(device, stationary), 1);

    kvrtest::ExpectFields(*scanner, {{0x3D, 0, 24, 1},
                                     {0x02, 3, 1, 0},
                                     {0x02, 4, 1, 0},
                                     {0xB2, 0, 24, 0},
                                     {0xB5, 0, 24, 0},
                                     {0xA4, 0, 16, 4},
                                     {0xAA, 0, 16, 4},
                                     {0xAC, 0, 16, 4},
                                     {0x05, 3, 1, 0}});
    for (uint32_t area = 0; area < 3; ++area) {
      const auto bytes = scanner->Memory(kvr::DefaultModelProfile().motorTableAddress[area], 8);
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(bytes[2 * k] | (bytes[2 * k + 1] << 8), step.word) << "area " << area;
    }
    const auto writes = kvrtest::RegisterWrites(LogSinceMark());
    EXPECT_FALSE(Writes(writes, 0xA0)) << "a stationary pass sets no step type";
    EXPECT_FALSE(Writes(writes, 0xAE)) << "a stationary pass builds no move table";
  }
}

// Makes sure a pixel divider without a sensor mode set ends the programming
// after steps 1 to 4 and before any mode set register or AFE value is sent.
TEST_F(ScanProgrammingTest, PixelDividerWithoutModeSetFailsBeforeTheModeSet) {
  kvrtest::BringUpController(device, 2400, 8);
  for (const uint8_t divider : {uint8_t{3}, uint8_t{0}, uint8_t{8}}) {
    SCOPED_TRACE(int{divider});
    kvr::ScanJob job = MakeJob(kColour600);
    job.pixelDivider = divider;
    MarkLog();
    EXPECT_EQ(kvr::ProgramScanPass(device, job), 0);
    const std::vector<uint16_t> expected = {0x0C, 0x7D, 0x7E, 0x7F, 0x1D, 0x02};
    EXPECT_EQ(RegisterIndexes(kvrtest::RegisterWrites(LogSinceMark())), expected);
    EXPECT_EQ((scanner->Register(0x02) >> 6) & 1, 0);
  }
}

// Makes sure a job that cannot be programmed (controller not initialised,
// or a zero resolution that would divide by zero) is refused before any
// transfer rather than half programmed.
TEST_F(ScanProgrammingTest, RefusesAnUnprogrammableJobBeforeAnyTransfer) {
  ASSERT_EQ(kvr::OpenDevice(device, kvr::ScannerVendorId, kvr::ScannerProductId), 1);
  MarkLog();
  EXPECT_EQ(kvr::ProgramScanPass(device, MakeJob(kColour600)), 0) << "controller not initialised";
  EXPECT_TRUE(LogSinceMark().empty());

  kvrtest::BringUpController(device, 2400, 8);
  kvr::ScanJob noX = MakeJob(kColour600);
  noX.xResolution = 0;
  kvr::ScanJob noY = MakeJob(kColour600);
  noY.yResolution = 0;
  for (const kvr::ScanJob& job : {noX, noY}) {
    MarkLog();
    EXPECT_EQ(kvr::ProgramScanPass(device, job), 0);
    EXPECT_TRUE(LogSinceMark().empty());
  }
}

// Makes sure every programmed pass prints exactly one line-period line with
// the count and the period in milliseconds, and a failed programming before
// that step prints nothing.
TEST_F(ScanProgrammingTest, PrintsOneLinePeriodLinePerProgrammedPass) {
  kvrtest::BringUpController(device, 2400, 8);
  kvr::ScanJob refused = MakeJob(kColour600);
  refused.pixelDivider = 3;

  testing::internal::CaptureStdout();
  const int colour = kvr::ProgramScanPass(device, MakeJob(kColour600));
  const int failed = kvr::ProgramScanPass(device, refused);
  const int grey = kvr::ProgramScanPass(device, MakeJob(kGrey2400));
  const std::string printed = testing::internal::GetCapturedStdout();

  EXPECT_EQ(colour, 1);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(grey, 1);
  EXPECT_EQ(printed, " TG Line period 3636 , 0.909000\n TG Line period 36948 , 9.237000\n");
}

// Clock seam that advances 1 ms per read and notes how many transfers the
// device had logged at each read, so the reads after the last transfer of
// the programming are the final wait.
struct ClockReads {
  static inline const kvrsim::VirtualScanner* scanner = nullptr;
  static inline uint64_t nowMs = 0;
  static inline std::vector<std::pair<size_t, uint64_t>> reads;  // (log size, time)
  static uint64_t Now() {
    ++nowMs;
    reads.emplace_back(scanner->Log().size(), nowMs);
    return nowMs;
  }
  static void Sleep(uint32_t ms) { nowMs += ms; }
  static void Pause() {}
};

struct WaitCase {
  const char* name;
  JobShape shape;
  uint64_t waitMs;
};
void PrintTo(const WaitCase& c, std::ostream* os) {
  *os << c.name;
}

class FinalWaitTest : public kvrtest::SimulatorTest,
                      public ::testing::WithParamInterface<WaitCase> {};

// Makes sure the programming ends with a wait of one line time on the
// millisecond clock, after its last transfer: trunc(3 x period) in colour,
// trunc(period) in grey. A missing or wrongly sized wait shows as the wrong
// clock span after the last transfer.
TEST_P(FinalWaitTest, WaitsOneLineTimeAfterTheLastTransfer) {
  const WaitCase& c = GetParam();
  kvrtest::BringUpController(device, 2400, 8);
  ClockReads::scanner = scanner.get();
  ClockReads::reads.clear();
  static constexpr kvr::platform::ClockSeam kSeam{ClockReads::Now, ClockReads::Sleep,
                                                  ClockReads::Pause};
  kvr::platform::SetClockSeam(&kSeam);
  const int result = kvr::ProgramScanPass(device, MakeJob(c.shape));
  kvr::platform::SetClockSeam(nullptr);
  ASSERT_EQ(result, 1);

  const size_t transfers = scanner->Log().size();
  std::vector<uint64_t> after;
  for (const auto& [logSize, time] : ClockReads::reads)
    if (logSize == transfers) after.push_back(time);
  ASSERT_GE(after.size(), 2u) << "no wait on the millisecond clock after the last transfer";
  const uint64_t spanMs = after.back() - after.front();
  EXPECT_GE(spanMs, c.waitMs);
  EXPECT_LE(spanMs, c.waitMs + 1);
}

const WaitCase kWaitCases[] = {
    {"Colour0909", kColour600, 2},
    {"Grey2727", {600, 4, 2592, 1, 8, 2.727f}, 2},
    {"Colour2583", {1200, 2, 5184, 0, 8, 2.583f}, 7},
    {"Grey9237", kGrey2400, 9},
};

INSTANTIATE_TEST_SUITE_P(LineTimes, FinalWaitTest, ::testing::ValuesIn(kWaitCases),
                         kvrtest::CaseName());

}  // namespace
