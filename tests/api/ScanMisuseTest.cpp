// The exports under misuse, through the public header on the virtual
// scanner: a progress callback that calls the exports back, a negative line
// count, a cache that cannot be made, areas past the glass, and a scanner
// whose carriage a killed host left away from home. Each is refused (or
// mended) before it can cost the host memory, lines or a wrong image.
#include <KVRScanSDK.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "api/InstanceLock.h"
#include "api/Library.h"
#include "api/LibraryState.h"
#include "device/links/LinkBackend.h"
#include "support/SimulatorTest.h"

namespace {

namespace fs = std::filesystem;

// Grey 8-bit 600 dpi, 64 pixels: 134 lines per block, three blocks.
constexpr int32_t kMode = 1;
constexpr int32_t kDpi = 600;
constexpr int32_t kWidth = 64;
constexpr int32_t kLines = 300;

// What the callback met when it called the exports back.
struct CallBacks {
  int calls = 0;
  int accepted = 0;  // calls of StopScan, ReadScanData, StartScan, SetParameter that gave 1
  int32_t nestedCount = -1;
};
CallBacks g_callBacks;

int32_t KVRSCAN_CALL CallExportsBack(uint32_t, uint16_t) {
  ++g_callBacks.calls;
  uint8_t line[kWidth];
  int32_t count = 77;
  g_callBacks.accepted += StopScan();
  g_callBacks.accepted += ReadScanData(line, 1, &count, 0);
  g_callBacks.nestedCount = count;
  g_callBacks.accepted += StartScan(nullptr);
  g_callBacks.accepted += SetParameter(kMode, kDpi, 0, 0, kWidth, 10);
  return 1;
}

class ScanMisuseTest : public kvrtest::SimulatorTest {
 protected:
  kvrsim::Options MakeOptions() override {
    kvrsim::Options options = kvrtest::ScannerOptions();
    options.noise = false;
    return options;
  }

  // A fresh library and virtual scanner, as a new host process has.
  void Fresh() {
    kvr::ResetLibraryForTests();
    kvr::SetInstanceLockNameForTests(kvrtest::TestLockName());
    scanner = std::make_shared<kvrsim::VirtualScanner>(MakeOptions());
    kvr::AttachVirtualScanner(scanner);
  }

  // The whole scan in one ReadScanData call; empty when a step failed.
  std::vector<uint8_t> ScanAll(ProgressCallback callback, int32_t* counted = nullptr) {
    std::vector<uint8_t> image(static_cast<size_t>(kLines) * kWidth, 0);
    if (!SetParameter(kMode, kDpi, 0, 0, kWidth, kLines) || !StartScan(callback)) return {};
    int32_t count = 0;
    const int32_t read = ReadScanData(image.data(), kLines, &count, 0);
    if (counted != nullptr) *counted = count;
    if (!StopScan() || !read || count != kLines) return {};
    return image;
  }
};

// Makes sure exports that would end or change the scan are refused with 0
// while the progress callback runs inside a multi-block ReadScanData
// (StopScan there freed the session the read still used), and that the read
// goes on to deliver exactly what an undisturbed scan delivers.
TEST_F(ScanMisuseTest, ProgressCallbackCannotEndOrChangeTheScanUnderItsRead) {
  const std::vector<uint8_t> undisturbed = ScanAll(nullptr);
  ASSERT_FALSE(undisturbed.empty());
  Fresh();
  g_callBacks = {};
  int32_t counted = 0;
  const std::vector<uint8_t> calledBack = ScanAll(CallExportsBack, &counted);
  EXPECT_EQ(counted, kLines);
  EXPECT_EQ(g_callBacks.calls, 4);  // 0 %, then one per block
  EXPECT_EQ(g_callBacks.accepted, 0);
  EXPECT_EQ(g_callBacks.nestedCount, 0);
  EXPECT_EQ(calledBack, undisturbed);
  EXPECT_TRUE(scanner->AtHome());
}

// Makes sure a negative line count is refused with 0 and *lineCountOut 0,
// without writing to the host's buffer (it was taken as 4 294 967 295
// lines), and the scan then delivers every line.
TEST_F(ScanMisuseTest, NegativeLineCountIsRefused) {
  ASSERT_EQ(SetParameter(kMode, kDpi, 0, 0, kWidth, kLines), 1);
  ASSERT_EQ(StartScan(nullptr), 1);
  std::vector<uint8_t> oneLine(kWidth, 0xA5);
  int32_t count = 77;
  EXPECT_EQ(ReadScanData(oneLine.data(), -1, &count, 0), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(oneLine, std::vector<uint8_t>(kWidth, 0xA5));
  std::vector<uint8_t> image(static_cast<size_t>(kLines) * kWidth);
  EXPECT_EQ(ReadScanData(image.data(), kLines, &count, 0), 1);
  EXPECT_EQ(count, kLines);
  EXPECT_EQ(StopScan(), 1);
}

// Makes sure a temporary directory the cache cannot be made in fails
// StartScan before any transfer (it failed only at the first read, after
// the carriage had moved), and that a first ReadScanData whose cache cannot
// be made still writes *lineCountOut.
TEST_F(ScanMisuseTest, CacheThatCannotBeMadeIsFoundBeforeTheCarriageMoves) {
  const std::string good = std::getenv("TMPDIR");
  const std::string missing = good + "/no-such-directory";
  ASSERT_EQ(SetParameter(kMode, kDpi, 0, 0, kWidth, kLines), 1);
  setenv("TMPDIR", missing.c_str(), 1);
  MarkLog();
  EXPECT_EQ(StartScan(nullptr), 0);
  EXPECT_TRUE(LogSinceMark().empty());
  EXPECT_EQ(kvr::TheLibrary().lastFailure.step, kvr::Step::CreateCache);

  setenv("TMPDIR", good.c_str(), 1);
  ASSERT_EQ(StartScan(nullptr), 1);
  setenv("TMPDIR", missing.c_str(), 1);  // gone between StartScan and the first read
  std::vector<uint8_t> image(static_cast<size_t>(kLines) * kWidth);
  int32_t count = 77;
  EXPECT_EQ(ReadScanData(image.data(), kLines, &count, 0), 0);
  EXPECT_EQ(count, 0);
  setenv("TMPDIR", good.c_str(), 1);
  EXPECT_EQ(StopScan(), 1);
}

// Makes sure an area that does not lie on the glass (320 mm: 3 779 lines at
// 300 dpi) is refused before any device work, whatever its values would
// have wrapped to: a top offset whose feed wrapped to that of top 1 000, a
// line count that wrapped the 24-bit register, a length into the end stop.
TEST_F(ScanMisuseTest, AreaPastTheGlassIsRefusedBeforeAnyDeviceWork) {
  struct Case {
    int32_t top;
    int32_t lines;
    int32_t started;
  };
  for (const Case& c : {Case{9192, 16, 0}, Case{0, 16777217, 0}, Case{0, 10000, 0},
                        Case{-1, 16, 0}, Case{3779 - 16, 17, 0}, Case{3779 - 16, 16, 1}}) {
    SCOPED_TRACE(std::to_string(c.top) + " + " + std::to_string(c.lines));
    ASSERT_EQ(SetParameter(1, 300, 0, c.top, 64, c.lines), 1);
    MarkLog();
    EXPECT_EQ(StartScan(nullptr), c.started);
    if (c.started == 0) {
      EXPECT_TRUE(LogSinceMark().empty());
      EXPECT_EQ(kvr::TheLibrary().lastFailure.step, kvr::Step::Settings);
    }
    EXPECT_EQ(StopScan(), 1);
  }
}

// Makes sure a scan on a scanner whose carriage a killed host left away
// from home (in calibration or in the image pass) is calibrated and taken
// from home: its first line lies where a scan started at home puts it, and
// its image is the same.
TEST_F(ScanMisuseTest, CarriageLeftAwayIsHomedBeforeCalibration) {
  const std::vector<uint8_t> fromHome = ScanAll(nullptr);
  ASSERT_FALSE(fromHome.empty());
  const double firstLine = scanner->FirstLineInches();
  for (const int64_t fullSteps : {124, 1700}) {
    SCOPED_TRACE(fullSteps);
    Fresh();
    scanner->SetCarriageMicrosteps(fullSteps * 16);
    ASSERT_FALSE(scanner->AtHome());
    EXPECT_EQ(ScanAll(nullptr), fromHome);
    EXPECT_DOUBLE_EQ(scanner->FirstLineInches(), firstLine);
    EXPECT_TRUE(scanner->AtHome());
  }
}

}  // namespace
