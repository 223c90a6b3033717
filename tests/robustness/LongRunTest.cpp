// A hundred small scans in a row in one process, library never reset:
// every scan delivers every line, the same image each time, and memory,
// descriptors and threads do not grow beyond a small bound.
#include <KVRScanSDK.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "ProcessFigures.h"
#include "TracedScan.h"
#include "api/InstanceLock.h"
#include "api/LibraryState.h"
#include "device/links/LinkBackend.h"
#include "support/SimulatorTest.h"

namespace {

struct Figures {
  long residentKiB;
  int descriptors;
  int threads;
};

// The writer clears its running flag as its last act and then ends, a
// moment later; a sanitizer may add a thread of its own. The count is taken
// once it has stayed the same for 20 polls in a row.
Figures SettledFigures() {
  int threads = kvrtest::ThreadCount();
  for (int same = 0; same < 20;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int now = kvrtest::ThreadCount();
    same = now == threads ? same + 1 : 0;
    threads = now;
  }
  return {kvrtest::ResidentKiB(), kvrtest::OpenDescriptorCount(), threads};
}

TEST(LongRun, HundredScansInARowLeaveNothingBehind) {
  constexpr int kScans = 100;
  constexpr int kWarmUp = 10;
  constexpr long kResidentGrowthBoundKiB = 4 * 1024;
  kvrtest::ScopedTempDirectory tmp;
  kvr::ResetLibraryForTests();
  kvr::SetInstanceLockNameForTests(kvrtest::TestLockName());
  kvrsim::Options options = kvrtest::ScannerOptions();
  options.noise = false;
  options.logCapacity = 0;
  kvr::AttachVirtualScanner(std::make_shared<kvrsim::VirtualScanner>(options));
  kvrtest::ScopedFakeClock clock(1);
  const Figures start = SettledFigures();

  ASSERT_EQ(LoadDriver(), 1);
  std::vector<uint8_t> first;
  Figures warm{};
  for (int i = 1; i <= kScans; ++i) {
    // Grey and colour alternate; both sizes of delivery call are used.
    const kvrtest::TracedScanRequest request{i % 2 ? 1 : 0, 200, 48, 12, i % 3 ? 0 : 5};
    const kvrtest::TracedScan scan = kvrtest::RunTracedScan(request);
    ASSERT_TRUE(scan.Succeeded()) << "scan " << i << ": " << scan.Describe();
    if (i <= 2) {
      if (i == 1) first = scan.image;
    } else if (i % 2 == 1) {
      ASSERT_EQ(scan.image, first) << "scan " << i << " delivered other lines";
    }
    ASSERT_FALSE(tmp.HoldsAnyFile()) << "cache file left after scan " << i;
    if (i == kWarmUp) warm = SettledFigures();
  }
  EXPECT_EQ(FreeDriver(), 1);
  const Figures end = SettledFigures();
  std::printf("%d scans: resident %ld KiB at start, %ld KiB after %d, %ld KiB after %d "
              "(+%ld KiB); descriptors %d/%d/%d; threads %d/%d/%d\n",
              kScans, start.residentKiB, warm.residentKiB, kWarmUp, end.residentKiB, kScans,
              end.residentKiB - warm.residentKiB, start.descriptors, warm.descriptors,
              end.descriptors, start.threads, warm.threads, end.threads);
  EXPECT_EQ(end.descriptors, start.descriptors);
  EXPECT_EQ(end.threads, warm.threads);
  if (kvrtest::kResidentBoundsApply) {
    EXPECT_LT(end.residentKiB - warm.residentKiB, kResidentGrowthBoundKiB);
  }
  kvr::ResetLibraryForTests();
}

}  // namespace
