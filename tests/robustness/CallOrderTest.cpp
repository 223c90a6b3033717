// Exports called out of order while the writer thread reads a scan: those
// that would open, close or use the device link, or change the settings,
// are refused without touching anything, and the scan goes on to deliver
// every line right. (Before, CarriageHome, _Close and the like closed the
// link under the writer: a use after free.)
#include <KVRScanSDK.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ProcessFigures.h"
#include "api/InstanceLock.h"
#include "api/LibraryState.h"
#include "api/Library.h"
#include "device/links/LinkBackend.h"
#include "support/SimulatorTest.h"

namespace {

// Grey 8-bit 600 dpi, 134 lines per block: two inches take the scanner,
// paced at real speed, seconds, so the writer is still reading after the
// first block has been delivered.
constexpr int32_t kLines = 1200;

std::vector<uint8_t> Scan(bool realTime, const std::function<void()>& whileReading) {
  kvr::ResetLibraryForTests();
  kvr::SetInstanceLockNameForTests(kvrtest::TestLockName());
  kvrsim::Options options = kvrtest::ScannerOptions();
  options.realTime = realTime;
  options.logCapacity = 0;
  kvr::AttachVirtualScanner(std::make_shared<kvrsim::VirtualScanner>(options));
  std::vector<uint8_t> image;
  if (SetParameter(1, 600, 0, 0, 64, kLines) != 1) return image;
  int32_t r = 0, w = 0, bytesPerLine = 0, n = 0, perBlock = 0;
  if (GetParameter(&r, &w, &bytesPerLine, &n, &perBlock) != 1 || StartScan(nullptr) != 1)
    return image;
  image.assign(static_cast<size_t>(kLines) * bytesPerLine, 0);
  int32_t first = 0, rest = 0;
  EXPECT_EQ(ReadScanData(image.data(), perBlock, &first, 0), 1);
  whileReading();
  EXPECT_EQ(ReadScanData(image.data() + static_cast<size_t>(first) * bytesPerLine,
                         kLines - first, &rest, 0),
            1);
  EXPECT_EQ(first + rest, kLines);
  EXPECT_EQ(StopScan(), 1);
  return image;
}

TEST(CallOrder, DeviceExportsAreRefusedWhileTheWriterReads) {
  kvrtest::ScopedTempDirectory tmp;
  // The same scan at the same pacing without the calls.
  const std::vector<uint8_t> healthy = Scan(true, [] {});
  ASSERT_FALSE(healthy.empty());

  struct Call {
    const char* name;
    std::function<int32_t()> call;
    int32_t expected;
  };
  uint8_t key = 7;
  const std::vector<Call> calls = {
      {"_Open", [] { return _Open(); }, 0},
      {"_Close", [] { return _Close(); }, 0},
      {"CarriageHome", [] { return CarriageHome(); }, 0},
      {"TestEntry(1)", [] { return TestEntry(1); }, 0},
      {"GetKeyStatus", [&key] { return GetKeyStatus(&key); }, 0},
      {"SetParameter", [] { return SetParameter(0, 300, 0, 0, 10, 10); }, 0},
      {"StartScan", [] { return StartScan(nullptr); }, 0},
      // The lock and the reported geometry do not touch the scan.
      {"LoadDriver", [] { return LoadDriver(); }, 1},
      {"FreeDriver", [] { return FreeDriver(); }, 1},
      {"GetParameter", [] {
         int32_t v[5];
         return GetParameter(&v[0], &v[1], &v[2], &v[3], &v[4]);
       }, 1},
  };
  const std::vector<uint8_t> image = Scan(true, [&] {
    ASSERT_EQ((kvr::WriterIsRunning() ? 1 : 0), 1) << "the writer ended before the calls";
    for (const Call& c : calls) EXPECT_EQ(c.call(), c.expected) << c.name;
  });
  EXPECT_EQ(key, 255) << "GetKeyStatus during a scan answers as for a held scanner";
  EXPECT_EQ(image, healthy) << "the scan read under the calls differs";
  // After StopScan the device exports work again.
  EXPECT_EQ(CarriageHome(), 1);
  EXPECT_FALSE(tmp.HoldsAnyFile());
  kvr::ResetLibraryForTests();
}

}  // namespace
