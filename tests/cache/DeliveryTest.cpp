// Delivery of a running pass through the writer thread and the cache: every
// line exactly once and in order in each layout and colour order, the file
// kept small by a fast reader, progress and cancellation through the
// callback, and calls that end instead of hanging when the writer stops.
#include "cache/Delivery.h"
#include "api/ScanControl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/ScanRequest.h"
#include "cache/DataCache.h"
#include "api/Library.h"
#include "datapath/LineAcquisition.h"
#include "device/ControllerInit.h"
#include "device/ModelProfile.h"
#include "device/ScannerIds.h"
#include "device/UsbScanDevice.h"
#include "engine/JobBuilders.h"
#include "engine/ScanProgramming.h"
#include "platform/Clock.h"
#include "platform/FileView.h"
#include "support/SimulatorTest.h"

namespace {

namespace fs = std::filesystem;

// A clock whose sleeps advance it at once and only yield the thread, so the
// 1 000 ms waits of delivery and the writer's 100 ms retries cost nothing
// while both threads still take turns.
std::atomic<uint64_t> g_nowMs{0};
uint64_t YieldingNow() { return g_nowMs.fetch_add(1) + 1; }
void YieldingSleep(uint32_t ms) {
  g_nowMs.fetch_add(ms);
  std::this_thread::yield();
}
void NoPause() {}
constexpr kvr::platform::ClockSeam kYieldingClock{YieldingNow, YieldingSleep, NoPause};

// Progress calls seen, and how the callback answers.
std::vector<uint32_t> g_progress;
std::atomic<int> g_cancelAtCall{-1};      // call number (0-based) that returns 0
std::atomic<bool> g_waitForWriterEnd{false};  // the first call waits until the writer has ended
int32_t KVRSCAN_CALL RecordProgress(uint32_t progress, uint16_t maximum) {
  EXPECT_EQ(maximum, 100);
  if (g_waitForWriterEnd.exchange(false))
    while ((kvr::WriterIsRunning() ? 1 : 0) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  g_progress.push_back(progress);
  return static_cast<int>(g_progress.size()) - 1 == g_cancelAtCall.load() ? 0 : 1;
}

struct Scan {
  int32_t mode;  // 0 colour 8, 1 grey 8, 3 colour 16, 4 grey 16
  uint32_t dpi;
  int32_t left;
  int32_t width;
  int32_t lines;
};

kvrsim::Options CountingScanner() {
  kvrsim::Options options = kvrtest::ScannerOptions();
  options.countingPattern = true;
  options.logImageReads = true;
  return options;
}

class DeliveryTest : public kvrtest::SimulatorTest {
 protected:
  kvrsim::Options MakeOptions() override { return CountingScanner(); }

  void SetUp() override {
    SimulatorTest::SetUp();
    std::string pattern = (fs::temp_directory_path() / "kvrdelivery-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    setenv("TMPDIR", directory_.c_str(), 1);
    kvr::platform::SetClockSeam(&kYieldingClock);
    g_progress.clear();
    g_cancelAtCall = -1;
    g_waitForWriterEnd = false;
  }
  void TearDown() override {
    SimulatorTest::TearDown();  // waits for the writer, destroys the cache
    kvr::platform::SetClockSeam(nullptr);
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
    unsetenv("TMPDIR");
  }

  // Settings, controller bring-up, the image pass programmed and started, as
  // StartScan leaves them (calibration aside: the counting pattern needs none).
  void StartCountingScan(const Scan& scan) {
    kvr::Device& exportsDevice = kvr::TheLibrary().device;  // the session's
    ASSERT_EQ(kvr::SetParameter(scan.mode, scan.dpi, scan.left, 0, scan.width, scan.lines, 16), 1);
    ASSERT_EQ(kvr::OpenDevice(exportsDevice, kvr::ScannerVendorId, kvr::ScannerProductId), 1);
    ASSERT_EQ(kvr::InitController(exportsDevice, scan.dpi <= 300 ? 1200 : 2400), 1);
    ASSERT_EQ(kvr::PrepareImageScan(exportsDevice, 0, 0, 1, kvrtest::StoredImagePass()), 1);
    ASSERT_EQ(kvr::ProgrammedPassFormat(exportsDevice), kvrtest::StoredPlan().imagePass);
    // A device running at real speed answers the start after real time.
    kvr::platform::SetClockSeam(nullptr);
    ASSERT_EQ(kvr::StartPass(exportsDevice), 1);
    kvr::platform::SetClockSeam(&kYieldingClock);
    kvr::BeginScanSession(kvrtest::StoredPlan(), RecordProgress);
    scan_ = scan;
  }

  uint32_t LinesPerBlock() const { return kvrtest::StoredPlan().cache.linesPerBlock; }
  uint32_t PixelBytes() const {
    const kvr::PassFormat format = kvrtest::StoredPlan().imagePass;
    return format.planes * format.sampleBytes;
  }
  uint32_t LineSize() const { return static_cast<uint32_t>(scan_.width) * PixelBytes(); }

  // Delivered line `line` as the counting pattern and the layout rules say:
  // pixel p is reordered pixel pixelOffset + p; colour components come from
  // raw planes (1, 2, 0), or (0, 2, 1) for a non-zero colour order; 16-bit
  // samples low byte first.
  std::vector<uint8_t> ExpectedLine(uint32_t line, uint8_t colourOrder) const {
    const kvr::ScanPlan plan = kvrtest::StoredPlan();
    const bool grey = plan.imagePass.planes == 1;
    const uint32_t components = grey ? 1 : 3;
    const uint32_t planes[2][3] = {{1, 2, 0}, {0, 2, 1}};
    std::vector<uint8_t> out;
    for (int32_t p = 0; p < scan_.width; ++p)
      for (uint32_t k = 0; k < components; ++k) {
        const uint32_t plane = grey ? 0 : planes[colourOrder != 0][k];
        const uint16_t value = kvrsim::CountingSample(line, plane, plan.window.firstPixel + p);
        out.push_back(static_cast<uint8_t>(value & 0xFF));
        if (plan.imagePass.sampleBytes == 2) out.push_back(static_cast<uint8_t>(value >> 8));
      }
    return out;
  }

  // Index of the first line of `image` (starting at scan line `firstLine`)
  // that differs from the pattern, or -1.
  int FirstWrongLine(const std::vector<uint8_t>& image, uint32_t firstLine, uint32_t lines,
                     uint8_t colourOrder) const {
    const uint32_t size = LineSize();
    for (uint32_t i = 0; i < lines; ++i) {
      const auto expected = ExpectedLine(firstLine + i, colourOrder);
      if (!std::equal(expected.begin(), expected.end(), image.begin() + size_t{i} * size))
        return static_cast<int>(i);
    }
    return -1;
  }

  size_t ImageReads(kvrsim::Status status) const {
    size_t reads = 0;
    for (const auto& record : scanner->LogSnapshot())
      if (record.kind == kvrsim::TransferKind::BulkIn && record.status == status) ++reads;
    return reads;
  }

  Scan scan_{};
  fs::path directory_;
};

// How the reader keeps up with the writer.
enum class Pace {
  Fast,  // reads as soon as a block is there; the device runs at a real scanner's speed
  Slow,  // the first progress call waits until the writer has read the whole scan
  Any,   // no assumption about the file
};

struct ReaderCase {
  const char* name;
  Scan scan;
  uint8_t colourOrder;
  int32_t linesPerCall;  // 0: one block per call
  Pace pace;
};

class EveryLineOnce : public DeliveryTest, public ::testing::WithParamInterface<ReaderCase> {
 protected:
  kvrsim::Options MakeOptions() override {
    kvrsim::Options options = CountingScanner();
    options.realTime = GetParam().pace == Pace::Fast;
    return options;
  }
};

TEST_P(EveryLineOnce, ReaderGetsEachLineInOrderInItsLayout) {
  // Makes sure every line of the pass reaches the reader exactly once, in
  // order, cropped at pixelOffset and in the layout and colour order asked,
  // whatever the reader's pace and call size (a dropped, doubled, shifted or
  // swapped line or sample shows as a wrong line); a reader that keeps pace
  // keeps the file at one or two slots, a slow one has the backlog on disk.
  const ReaderCase& c = GetParam();
  StartCountingScan(c.scan);
  const uint32_t lines = static_cast<uint32_t>(c.scan.lines);
  const uint32_t perCall = c.linesPerCall > 0 ? static_cast<uint32_t>(c.linesPerCall) : LinesPerBlock();
  g_waitForWriterEnd = c.pace == Pace::Slow;
  std::vector<uint8_t> image(size_t{LineSize()} * lines, 0xCD);
  uint32_t done = 0;
  uint64_t largestFile = 0;
  while (done < lines) {
    const uint32_t asked = std::min(perCall, lines - done);
    int32_t count = -1;
    ASSERT_EQ(kvr::ReadScanData(image.data() + size_t{LineSize()} * done, asked, &count, c.colourOrder), 1)
        << "at line " << done;
    ASSERT_EQ(count, static_cast<int32_t>(asked));
    done += asked;
    kvr::platform::MutexLock guard(kvr::CurrentSession()->cache.lock);  // fileEnd is the writer's too
    largestFile = std::max<uint64_t>(largestFile, kvr::CurrentSession()->cache.fileEnd);
  }
  EXPECT_EQ(FirstWrongLine(image, 0, lines, c.colourOrder), -1);
  kvr::WaitForWriterEnd();
  EXPECT_EQ(kvr::CurrentSession()->cache.queue.count, 0) << "lines left over in the cache";
  EXPECT_EQ(kvr::CurrentSession()->cache.reader.delivered, 0u) << "lines left over in a block begun";
  const uint32_t blocks = (lines + LinesPerBlock() - 1) / LinesPerBlock();
  if (c.pace == Pace::Slow) {
    EXPECT_EQ(largestFile, uint64_t{blocks} * kvrtest::StoredPlan().cache.blockBytes)
        << "backlog not kept on disk";
  }
  if (c.pace == Pace::Fast) {
    EXPECT_LE(largestFile, 2u * kvrtest::StoredPlan().cache.blockBytes)
        << "file grew although the reader kept pace";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Readers, EveryLineOnce,
    ::testing::Values(
        // colour 8-bit, 600 dpi: 44 lines per block
        ReaderCase{"Colour8Fast", {0, 600, 10, 64, 44 * 6 + 7}, 0, 0, Pace::Fast},
        ReaderCase{"Colour8ExchangedSlow", {0, 600, 0, 5100, 100}, 1, 0, Pace::Slow},
        // a colour order other than 0 and 1 exchanges like 1
        ReaderCase{"Colour8OrderTwo", {0, 600, 100, 300, 60}, 2, 0, Pace::Any},
        // colour 16-bit, 1200 dpi: 11 lines per block, calls of 7 lines
        ReaderCase{"Colour16ChunksOfSeven", {3, 1200, 5, 200, 40}, 0, 7, Pace::Any},
        ReaderCase{"Colour16ExchangedSlow", {3, 1200, 0, 1000, 30}, 1, 0, Pace::Slow},
        // grey ignores the colour order; 300 dpi grey 8 at pixelOffset 256, width 100
        ReaderCase{"Grey8OffsetOrderOneFast", {1, 300, 0, 100, 134 * 3 + 10}, 1, 0, Pace::Fast},
        ReaderCase{"Grey16ChunksOfFifty", {4, 300, 30, 2000, 300}, 7, 50, Pace::Any},
        ReaderCase{"Grey16SlowOneLineCalls", {4, 200, 0, 1700, 20}, 0, 1, Pace::Slow}),
    [](const testing::TestParamInfo<ReaderCase>& param) { return std::string(param.param.name); });

// Delivery reads the head block through a view of its file slot or, where
// the system offers no view, from the file once into an aligned buffer; both
// ways give the same lines, counts and progress, and a call for fewer lines
// than a block leaves the rest at the head for the next call.
class HeadBlockReading : public DeliveryTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    DeliveryTest::SetUp();
    kvr::platform::SetFileViewsOffForTests(!GetParam());
  }
  void TearDown() override {
    DeliveryTest::TearDown();
    kvr::platform::SetFileViewsOffForTests(false);
  }
};

TEST_P(HeadBlockReading, DeliversTheSameLinesWithOrWithoutAView) {
  // GetParam(): views on or off (SetUp).
  StartCountingScan({0, 600, 10, 64, 44 * 3 + 7});  // 44 lines per block
  ASSERT_EQ(LinesPerBlock(), 44u);
  const kvr::DataCache& cache = kvr::CurrentSession()->cache;
  const uint32_t rawLineBytes = kvrtest::StoredPlan().imagePass.lineBytes;
  std::vector<uint8_t> image(size_t{LineSize()} * 139, 0xCD);
  struct Call {
    uint32_t lines;
    std::vector<uint32_t> progress;
  };
  // Part of the first block; the rest of it and part of the second; the
  // rest of the scan (the rest of the second, the third and the short fourth).
  const Call calls[] = {{10, {0, 100}}, {50, {0, 68, 100}}, {79, {0, 35, 91, 100}}};
  uint32_t done = 0;
  for (const Call& call : calls) {
    g_progress.clear();
    int32_t count = -1;
    ASSERT_EQ(kvr::ReadScanData(image.data() + size_t{LineSize()} * done, call.lines, &count, 0), 1);
    EXPECT_EQ(count, static_cast<int32_t>(call.lines));
    EXPECT_EQ(g_progress, call.progress) << "after line " << done;
    done += call.lines;
    if (done == 10) {
      EXPECT_EQ(cache.reader.delivered, 10 * rawLineBytes) << "the rest of the block left the head";
      // A slot met for the first time is read into the buffer either way;
      // views serve the slots a reader keeping pace reuses.
      bool mapped = false;
      for (const kvr::platform::FileView& view : cache.reader.views) mapped = mapped || view.data != nullptr;
      EXPECT_FALSE(mapped);
      EXPECT_TRUE(cache.reader.bufferHoldsHead);
    }
  }
  EXPECT_EQ(FirstWrongLine(image, 0, done, 0), -1);
  kvr::WaitForWriterEnd();
  EXPECT_EQ(cache.queue.count, 0) << "lines left over in the cache";
  EXPECT_EQ(cache.reader.delivered, 0u);
}

INSTANTIATE_TEST_SUITE_P(Ways, HeadBlockReading, ::testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "ThroughAView" : "IntoABuffer");
                         });

TEST_F(DeliveryTest, ProgressRunsFromZeroToHundredWithinEachCall) {
  // Makes sure the callback sees (0) then one report per block, truncated
  // percentages of the call's own lines, and that a call for 0 lines reports
  // 0 only, takes nothing and counts 0.
  StartCountingScan({0, 600, 0, 64, 44 * 4});
  const uint32_t block = LinesPerBlock();
  std::vector<uint8_t> image(size_t{LineSize()} * 3 * block);
  int32_t count = -1;
  ASSERT_EQ(kvr::ReadScanData(image.data(), 3 * block, &count, 0), 1);
  EXPECT_EQ(count, static_cast<int32_t>(3 * block));
  EXPECT_EQ(g_progress, (std::vector<uint32_t>{0, 33, 66, 100}));
  g_progress.clear();
  ASSERT_EQ(kvr::ReadScanData(image.data(), 0, &count, 0), 1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(g_progress, (std::vector<uint32_t>{0}));
  g_progress.clear();
  ASSERT_EQ(kvr::ReadScanData(image.data(), block, &count, 0), 1);
  EXPECT_EQ(g_progress, (std::vector<uint32_t>{0, 100}));
  EXPECT_EQ(FirstWrongLine(image, 3 * block, block, 0), -1) << "the 0-line call took lines";
}

TEST_F(DeliveryTest, CancelFromTheFirstCallbackStopsTheWriterAfterItsBlock) {
  // Makes sure a callback answering 0 delivers nothing yet reports the lines
  // asked with result 1, that the writer reads at most the block it was on
  // once the cancel is set, and that later calls return at once the same way.
  StartCountingScan({0, 600, 0, 64, 44 * 40});
  g_cancelAtCall = 0;
  const uint32_t block = LinesPerBlock();
  std::vector<uint8_t> image(size_t{LineSize()} * block, 0xCD);
  int32_t count = -1;
  ASSERT_EQ(kvr::ReadScanData(image.data(), block, &count, 0), 1);
  const size_t readsWhenCancelled = ImageReads(kvrsim::Status::Ok);
  EXPECT_EQ(count, static_cast<int32_t>(block));
  kvr::WaitForWriterEnd();
  const size_t readsAtEnd = ImageReads(kvrsim::Status::Ok);
  EXPECT_LE(readsAtEnd, readsWhenCancelled + 1) << "writer went on after the cancel";
  EXPECT_LT(readsAtEnd, 40u);
  count = -1;
  ASSERT_EQ(kvr::ReadScanData(image.data(), block, &count, 0), 1);
  EXPECT_EQ(count, static_cast<int32_t>(block));
  EXPECT_EQ(image, std::vector<uint8_t>(image.size(), 0xCD)) << "a cancelled scan delivered lines";
  EXPECT_EQ(g_progress, (std::vector<uint32_t>{0, 0}));
}

TEST_F(DeliveryTest, CancelAfterTheFirstBlockKeepsTheLinesDelivered) {
  // Makes sure a cancel after the first block ends the call with result 1 and
  // the asked count, the first block's lines correct and nothing after it.
  StartCountingScan({1, 300, 0, 100, 134 * 3});
  g_cancelAtCall = 1;
  const uint32_t block = LinesPerBlock();
  std::vector<uint8_t> image(size_t{LineSize()} * 3 * block, 0xCD);
  int32_t count = -1;
  ASSERT_EQ(kvr::ReadScanData(image.data(), 3 * block, &count, 0), 1);
  EXPECT_EQ(count, static_cast<int32_t>(3 * block));
  EXPECT_EQ(FirstWrongLine(image, 0, block, 0), -1);
  EXPECT_TRUE(std::all_of(image.begin() + size_t{LineSize()} * block, image.end(),
                          [](uint8_t b) { return b == 0xCD; }));
}

struct EndingCase {
  const char* name;
  bool failEveryRead;   // the device fails every image read from the start
  int32_t extraLines;   // lines asked beyond the scan's
};

class CallEnds : public DeliveryTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(CallEnds, WhenTheWriterStopsWithLinesStillOwed) {
  // Makes sure a call that cannot be served (eleven failed reads, or more
  // lines asked than the scan holds) returns 0 with the lines it really
  // delivered instead of waiting forever, the delivered ones correct.
  const EndingCase& c = GetParam();
  const Scan scan{0, 600, 0, 64, 44 * 2 + 5};
  StartCountingScan(scan);
  if (c.failEveryRead) scanner->InjectFault({kvrsim::FaultAction::Fail, kvrsim::TransferKind::BulkIn, 0});
  const uint32_t asked = static_cast<uint32_t>(scan.lines + c.extraLines);
  std::vector<uint8_t> image(size_t{LineSize()} * asked, 0xCD);
  int32_t count = -1;
  EXPECT_EQ(kvr::ReadScanData(image.data(), asked, &count, 0), 0);
  const int32_t expected = c.failEveryRead ? 0 : scan.lines;
  EXPECT_EQ(count, expected);
  EXPECT_EQ((kvr::WriterIsRunning() ? 1 : 0), 0);
  EXPECT_EQ(FirstWrongLine(image, 0, static_cast<uint32_t>(expected), 0), -1);
  if (c.failEveryRead) {
    EXPECT_EQ(ImageReads(kvrsim::Status::Error), 11u);
  }
  // The scan is over: a further call ends the same way, and nothing hangs.
  EXPECT_EQ(kvr::ReadScanData(image.data(), 1, &count, 0), 0);
  EXPECT_EQ(count, 0);
}

INSTANTIATE_TEST_SUITE_P(Endings, CallEnds,
                         ::testing::Values(EndingCase{"ElevenFailedReads", true, 0},
                                           EndingCase{"MoreLinesThanTheScan", false, 7}),
                         [](const testing::TestParamInfo<EndingCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
