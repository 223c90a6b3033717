// The cache file and the writer when things go wrong under a running scan:
// the file truncated from outside, puts that fail several times in a row,
// and a forked child of the host that exits. Through the exports on the
// virtual scanner's counting pattern.
#include <KVRScanSDK.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "api/Library.h"
#include "cache/DataCache.h"
#include "cache/ScanSession.h"
#include "support/SimulatorTest.h"

namespace {

namespace fs = std::filesystem;

// Grey 8-bit 600 dpi, 64 pixels: 134 lines per block, three blocks.
constexpr int32_t kMode = 1;
constexpr int32_t kDpi = 600;
constexpr int32_t kWidth = 64;
constexpr int32_t kLines = 300;
constexpr int32_t kPerBlock = 134;

class CacheFaultTest : public kvrtest::SimulatorTest {
 protected:
  kvrsim::Options MakeOptions() override {
    kvrsim::Options options = kvrtest::ScannerOptions();
    options.countingPattern = true;
    options.realTime = realTime_;
    return options;
  }
  void TearDown() override {
    kvr::FailNextPutsForTests(0);
    kvrtest::SimulatorTest::TearDown();
  }

  void Start() {
    ASSERT_EQ(SetParameter(kMode, kDpi, 0, 0, kWidth, kLines), 1);
    ASSERT_EQ(StartScan(nullptr), 1);
    image_.assign(static_cast<size_t>(kLines) * kWidth, 0);
  }
  // ReadScanData for `lines` lines after the `from` lines read already.
  int32_t Read(int32_t from, int32_t lines, int32_t* count) {
    *count = -7;
    return ReadScanData(image_.data() + static_cast<size_t>(from) * kWidth, lines, count, 0);
  }
  static fs::path CacheFile() { return kvr::CurrentSession()->cache.path; }
  static void WaitUntilTheWriterHasEnded() {
    while (kvr::WriterIsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  bool realTime_ = false;
  std::vector<uint8_t> image_;
};

// Makes sure a cache file truncated mid-scan fails the read that meets it
// (result 0, the lines it delivered counted) instead of delivering zeros as
// lines or faulting on a view past the file's end: once the writer has
// cached the whole scan, and while it still writes (a real-time scanner).
TEST_F(CacheFaultTest, TruncatedCacheFileFailsTheRead) {
  for (const bool writerDone : {true, false}) {
    SCOPED_TRACE(writerDone ? "writer done" : "writer still writing");
    realTime_ = !writerDone;
    SetUp();
    Start();
    int32_t count = 0;
    ASSERT_EQ(Read(0, kPerBlock, &count), 1);
    ASSERT_EQ(count, kPerBlock);
    if (writerDone) WaitUntilTheWriterHasEnded();
    const fs::path file = CacheFile();
    fs::resize_file(file, 0);
    EXPECT_EQ(Read(kPerBlock, kLines - kPerBlock, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(StopScan(), 1);
    EXPECT_FALSE(fs::exists(file));
    TearDown();
  }
}

// Makes sure a block survives ten failed puts in a row (the eleventh
// attempt stores it and every line arrives), and that after eleven the
// writer stops: the reader gets the blocks cached before and then a read
// that ends with 0 and the lines it did deliver.
TEST_F(CacheFaultTest, ABlockSurvivesTenFailedPutsInARowButNotEleven) {
  struct Case {
    uint32_t failures;
    int32_t result;
    int32_t counted;
  };
  Start();
  int32_t whole = 0;
  ASSERT_EQ(Read(0, kLines, &whole), 1);
  ASSERT_EQ(StopScan(), 1);
  const std::vector<uint8_t> reference = image_;
  for (const Case& c : {Case{10, 1, kLines}, Case{11, 0, 0}}) {
    SCOPED_TRACE(c.failures);
    SetUp();
    Start();
    kvr::FailNextPutsForTests(c.failures);
    int32_t count = 0;
    EXPECT_EQ(Read(0, kLines, &count), c.result);
    EXPECT_EQ(count, c.counted);
    EXPECT_TRUE(std::equal(image_.begin(), image_.begin() + count * kWidth, reference.begin()));
    EXPECT_EQ(StopScan(), 1);
    TearDown();
  }
}

// Makes sure a child the host forks while a scan runs (its cache created)
// leaves the parent's cache file alone when it exits, and the parent's
// scan goes on to deliver every line.
TEST_F(CacheFaultTest, ForkedChildThatExitsLeavesTheParentsCacheFile) {
  Start();
  int32_t count = 0;
  ASSERT_EQ(Read(0, kPerBlock, &count), 1);
  WaitUntilTheWriterHasEnded();
  const fs::path file = CacheFile();
  ASSERT_TRUE(fs::exists(file));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) std::exit(0);  // runs the library's unload, as any exit does
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(Read(kPerBlock, kLines - kPerBlock, &count), 1);
  EXPECT_EQ(count, kLines - kPerBlock);
  EXPECT_EQ(StopScan(), 1);
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
