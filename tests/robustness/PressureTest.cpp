// The data path under pressure: a temporary directory that runs out of room
// mid-scan, a consumer far slower than the scanner at 2400 dpi 16-bit, and
// a scanner unplugged mid-scan. Nothing delivered may be wrong, nothing may
// be lost without being reported, and no call may hang.
#include <KVRScanSDK.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "ProcessFigures.h"
#include "api/InstanceLock.h"
#include "api/LibraryState.h"
#include "cache/DataCache.h"
#include "api/Library.h"
#include "device/links/LinkBackend.h"
#include "support/SimulatorTest.h"

namespace {

constexpr uint64_t kBlockBytes = 1048576;

std::shared_ptr<kvrsim::VirtualScanner> AttachFreshScanner(bool realTime = false) {
  kvr::ResetLibraryForTests();
  kvr::SetInstanceLockNameForTests(kvrtest::TestLockName());
  kvrsim::Options options = kvrtest::ScannerOptions();
  options.logCapacity = 0;
  options.realTime = realTime;
  auto scanner = std::make_shared<kvrsim::VirtualScanner>(options);
  kvr::AttachVirtualScanner(scanner);
  return scanner;
}

// Waits (without any limit of its own: ctest's time-out is the guard)
// until the writer thread has read the whole scan into the cache.
void WaitForWriter() {
  while ((kvr::WriterIsRunning() ? 1 : 0) != 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

struct SlowScan {
  int32_t firstCall = 0, restCall = 0, stop = 0;
  int32_t delivered = 0;
  std::vector<uint8_t> image;
  uint64_t cacheFileBytes = 0;  // size of the cache file once the writer ended
  int heapBlocks = 0;           // blocks held in memory once the writer ended
};

// The slowest consumer: takes one block, waits until the writer has read
// the whole scan into the cache, then takes the rest in one call.
SlowScan ScanReadingLate(int32_t mode, int32_t resolution, int32_t lines,
                         const std::string& cacheFile) {
  SlowScan scan;
  if (!SetParameter(mode, resolution, 0, 0, 64, lines)) return scan;
  int32_t r = 0, w = 0, bytesPerLine = 0, n = 0, perBlock = 0;
  if (!GetParameter(&r, &w, &bytesPerLine, &n, &perBlock) || !StartScan(nullptr)) return scan;
  scan.image.assign(static_cast<size_t>(lines) * static_cast<size_t>(bytesPerLine), 0);
  int32_t got = 0;
  scan.firstCall = ReadScanData(scan.image.data(), perBlock, &got, 0);
  scan.delivered = got;
  WaitForWriter();
  scan.cacheFileBytes = kvrtest::FileBytes(cacheFile);
  {
    kvr::platform::MutexLock guard(kvr::CurrentSession()->cache.lock);
    for (const kvr::BlockNode* node = kvr::CurrentSession()->cache.queue.head; node; node = node->next)
      if (node->payload && !node->payload->inFile) ++scan.heapBlocks;
  }
  scan.restCall = ReadScanData(scan.image.data() + static_cast<size_t>(got) * bytesPerLine,
                               lines - got, &got, 0);
  scan.delivered += got;
  scan.stop = StopScan();
  return scan;
}

// A cache file that cannot grow beyond three slots (RLIMIT_FSIZE in a child
// process, writes beyond it fail with EFBIG) sends the rest of the backlog
// to memory; the image is byte for byte the one of an unconstrained scan.
TEST(Pressure, FullTemporaryDirectoryFallsBackToMemoryWithTheSameImage) {
  // 16-bit colour at 200 dpi: 67 lines of 15 552 bytes per block; 600 lines
  // are nine blocks, of which eight wait in the cache for the slow reader.
  constexpr int32_t kMode = 3, kResolution = 200, kLines = 600;
  constexpr rlim_t kFileLimit = 3u << 20;
  kvrtest::ScopedTempDirectory tmp;
  SlowScan unconstrained;
  {
    AttachFreshScanner();
    kvrtest::ScopedFakeClock clock(1);
    unconstrained = ScanReadingLate(kMode, kResolution, kLines, tmp.CacheFilePath());
  }
  kvr::ResetLibraryForTests();
  ASSERT_EQ(unconstrained.firstCall + unconstrained.restCall + unconstrained.stop, 3);
  ASSERT_EQ(unconstrained.delivered, kLines);
  EXPECT_EQ(unconstrained.heapBlocks, 0);
  EXPECT_GT(unconstrained.cacheFileBytes, uint64_t{kFileLimit});

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit fails instead of killing
    const rlimit limit{kFileLimit, kFileLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
    AttachFreshScanner();
    kvrtest::ScopedFakeClock clock(1);
    const SlowScan limited = ScanReadingLate(kMode, kResolution, kLines, tmp.CacheFilePath());
    std::fprintf(stderr, "limited scan: results %d %d %d, %d lines, cache file %llu bytes, "
                 "%d blocks in memory\n", limited.firstCall, limited.restCall, limited.stop,
                 limited.delivered, static_cast<unsigned long long>(limited.cacheFileBytes),
                 limited.heapBlocks);
    if (limited.firstCall != 1 || limited.restCall != 1 || limited.stop != 1) _exit(11);
    if (limited.delivered != kLines) _exit(12);
    if (limited.cacheFileBytes > kFileLimit) _exit(13);
    if (limited.heapBlocks < 5) _exit(14);
    if (limited.image != unconstrained.image) _exit(15);
    kvr::ResetLibraryForTests();
    _exit(tmp.HoldsAnyFile() ? 16 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the limited scan did not end normally";
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "11 a call failed, 12 lines missing, 13 file beyond the limit, 14 no fallback to "
         "memory, 15 image differs, 16 cache file left";
}

// While a consumer reads nothing, a 2400 dpi 16-bit colour scan goes to
// the cache file, not to memory: resident memory stays within a small bound
// while the file grows to tens of MiB, and every line comes out afterwards.
TEST(Pressure, SlowReaderOfA2400DpiScanKeepsMemoryBounded) {
  // 186 624 bytes per raw line, 5 lines per block: 400 lines are 80 blocks.
  constexpr int32_t kLines = 400;
  constexpr long kResidentBoundKiB = 32 * 1024;
  kvrtest::ScopedTempDirectory tmp;
  AttachFreshScanner();
  kvrtest::ScopedFakeClock clock(1);
  ASSERT_EQ(SetParameter(3, 2400, 0, 0, 64, kLines), 1);
  int32_t r = 0, w = 0, bytesPerLine = 0, n = 0, perBlock = 0;
  ASSERT_EQ(GetParameter(&r, &w, &bytesPerLine, &n, &perBlock), 1);
  ASSERT_EQ(perBlock, 5);
  ASSERT_EQ(StartScan(nullptr), 1);
  std::vector<uint8_t> image(static_cast<size_t>(kLines) * bytesPerLine);
  int32_t got = 0;
  ASSERT_EQ(ReadScanData(image.data(), perBlock, &got, 0), 1);
  const long startKiB = kvrtest::ResidentKiB();
  long peakKiB = startKiB;
  uint64_t peakFileBytes = 0;
  while ((kvr::WriterIsRunning() ? 1 : 0) != 0) {
    peakKiB = std::max(peakKiB, kvrtest::ResidentKiB());
    peakFileBytes = std::max<uint64_t>(peakFileBytes, kvrtest::FileBytes(tmp.CacheFilePath()));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  peakKiB = std::max(peakKiB, kvrtest::ResidentKiB());
  peakFileBytes = std::max<uint64_t>(peakFileBytes, kvrtest::FileBytes(tmp.CacheFilePath()));
  std::printf("2400 dpi 16-bit colour, %d lines: resident %ld KiB at the first block, peak %ld "
              "KiB (+%ld KiB) while the cache file grew to %llu KiB\n",
              kLines, startKiB, peakKiB, peakKiB - startKiB,
              static_cast<unsigned long long>(peakFileBytes / 1024));
  // The cache file holds the whole backlog but the block taken first.
  EXPECT_GE(peakFileBytes, static_cast<uint64_t>(kLines / perBlock - 2) * kBlockBytes);
  if (kvrtest::kResidentBoundsApply) {
    EXPECT_LT(peakKiB - startKiB, kResidentBoundKiB);
  }
  int32_t rest = 0;
  EXPECT_EQ(ReadScanData(image.data() + static_cast<size_t>(got) * bytesPerLine, kLines - got,
                         &rest, 0),
            1);
  EXPECT_EQ(got + rest, kLines);
  EXPECT_EQ(StopScan(), 1);
  EXPECT_FALSE(tmp.HoldsAnyFile());
  kvr::ResetLibraryForTests();
}

struct ImageReadCase {
  const char* name;
  kvrsim::FaultAction action;
  uint64_t atImageRead;  // 1-based bulk read of image data after StartScan
  int32_t lines;         // lines delivered in the end
  int32_t stopScan;      // StopScan's result
};

void PrintTo(const ImageReadCase& c, std::ostream* os) { *os << c.name; }

class BrokenImageRead : public ::testing::TestWithParam<ImageReadCase> {};

// The n-th read of image data breaks. A read that failed or stalled without
// moving data is tried again and the scan comes out whole. One that moved
// part of its bytes (short), or an unplugged scanner, ends the scan: the
// lines read before come out right, then ReadScanData returns 0 with the
// truthful count; StopScan reports a pass it could not end with 0. Nothing
// hangs and nothing is left behind.
TEST_P(BrokenImageRead, EndsWithTheRightLinesAndATruthfulResult) {
  const ImageReadCase& c = GetParam();
  // Grey 8-bit 600 dpi: 134 lines per block; 300 lines are blocks of 134,
  // 134 and 32.
  constexpr int32_t kLines = 300;
  kvrtest::ScopedTempDirectory tmp;
  const int fdsBefore = kvrtest::OpenDescriptorCount();
  std::vector<uint8_t> healthy, broken;
  for (const bool breakRead : {false, true}) {
    auto scanner = AttachFreshScanner();
    kvrtest::ScopedFakeClock clock(1);
    ASSERT_EQ(SetParameter(1, 600, 0, 0, 64, kLines), 1);
    int32_t r = 0, w = 0, bytesPerLine = 0, n = 0, perBlock = 0;
    ASSERT_EQ(GetParameter(&r, &w, &bytesPerLine, &n, &perBlock), 1);
    ASSERT_EQ(perBlock, 134);
    ASSERT_EQ(StartScan(nullptr), 1);
    if (breakRead)
      scanner->InjectFault({c.action, kvrsim::TransferKind::BulkIn, c.atImageRead, 100});
    std::vector<uint8_t>& image = breakRead ? broken : healthy;
    image.assign(static_cast<size_t>(kLines) * bytesPerLine, 0);
    int32_t delivered = 0, result = 1;
    while (result == 1 && delivered < kLines) {
      int32_t got = -1;
      const int32_t ask = std::min(perBlock, kLines - delivered);
      result = ReadScanData(image.data() + static_cast<size_t>(delivered) * bytesPerLine, ask,
                            &got, 0);
      ASSERT_GE(got, 0);
      ASSERT_LE(got, ask);
      if (result == 1) {
        EXPECT_EQ(got, ask);
      }
      delivered += got;
    }
    image.resize(static_cast<size_t>(delivered) * bytesPerLine);
    if (!breakRead) {
      EXPECT_EQ(delivered, kLines);
      EXPECT_EQ(StopScan(), 1);
      continue;
    }
    EXPECT_EQ(result, c.lines == kLines ? 1 : 0);
    EXPECT_EQ(delivered, c.lines);
    EXPECT_EQ(StopScan(), c.stopScan);
    EXPECT_EQ((kvr::WriterIsRunning() ? 1 : 0), 0);
    EXPECT_EQ(StopScan(), 1) << "a second StopScan finds nothing to end";
  }
  ASSERT_LE(broken.size(), healthy.size());
  EXPECT_TRUE(std::equal(broken.begin(), broken.end(), healthy.begin()))
      << "lines delivered differ from the healthy scan's";
  EXPECT_FALSE(tmp.HoldsAnyFile());
  EXPECT_EQ(kvrtest::OpenDescriptorCount(), fdsBefore);
  kvr::ResetLibraryForTests();
}

using kvrsim::FaultAction;
INSTANTIATE_TEST_SUITE_P(
    ImageReads, BrokenImageRead,
    ::testing::Values(ImageReadCase{"FailedFirstIsRetried", FaultAction::Fail, 1, 300, 1},
                      ImageReadCase{"StalledSecondIsRetried", FaultAction::Stall, 2, 300, 1},
                      ImageReadCase{"ShortFirstEndsTheScan", FaultAction::ShortRead, 1, 0, 1},
                      ImageReadCase{"ShortSecondEndsTheScan", FaultAction::ShortRead, 2, 134, 1},
                      ImageReadCase{"UnplugAtTheFirst", FaultAction::Unplug, 1, 0, 0},
                      ImageReadCase{"UnplugAtTheSecond", FaultAction::Unplug, 2, 134, 0},
                      ImageReadCase{"UnplugAtTheLast", FaultAction::Unplug, 3, 268, 0}),
    [](const ::testing::TestParamInfo<ImageReadCase>& param) {
      return std::string(param.param.name);
    });

// Unplugged from outside while a scanner running at real speed is being
// read: whatever was read before comes out right, the call that runs dry
// reports what it delivered, and nothing hangs on the real clock.
TEST(Pressure, UnplugFromOutsideAtRealSpeedDoesNotHang) {
  // Two inches at 600 dpi: the scanner is still scanning when it goes.
  constexpr int32_t kLines = 1200;
  kvrtest::ScopedTempDirectory tmp;
  auto scanner = AttachFreshScanner(/*realTime=*/true);
  ASSERT_EQ(SetParameter(1, 600, 0, 0, 64, kLines), 1);
  int32_t r = 0, w = 0, bytesPerLine = 0, n = 0, perBlock = 0;
  ASSERT_EQ(GetParameter(&r, &w, &bytesPerLine, &n, &perBlock), 1);
  ASSERT_EQ(StartScan(nullptr), 1);
  std::vector<uint8_t> image(static_cast<size_t>(kLines) * bytesPerLine);
  int32_t got = -1;
  ASSERT_EQ(ReadScanData(image.data(), perBlock, &got, 0), 1);
  scanner->Unplug();
  int32_t rest = -1;
  const int32_t result =
      ReadScanData(image.data() + static_cast<size_t>(got) * bytesPerLine, kLines - got, &rest, 0);
  ASSERT_GE(rest, 0);
  ASSERT_LE(rest, kLines - got);
  EXPECT_EQ(result == 1, rest == kLines - got) << "result " << result << ", " << rest << " lines";
  std::printf("unplugged after %d lines: the next call returned %d with %d of %d lines\n", got,
              result, rest, kLines - got);
  EXPECT_EQ(StopScan(), 0);
  EXPECT_EQ((kvr::WriterIsRunning() ? 1 : 0), 0);
  EXPECT_FALSE(tmp.HoldsAnyFile());
  kvr::ResetLibraryForTests();
}

}  // namespace
