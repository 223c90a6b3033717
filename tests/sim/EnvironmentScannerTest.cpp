// The virtual scanner the environment selects (KVRSCAN_SIMULATOR and its
// companions), reached through the exports as a host reaches it.
#include <KVRScanSDK.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "device/links/LinkBackend.h"
#include "platform/Log.h"
#include "support/SimulatorTest.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class EnvironmentScannerTest : public kvrtest::SimulatorTest {
 protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    kvr::AttachVirtualScanner(nullptr);  // the environment chooses the scanner
    setenv("KVRSCAN_SIMULATOR", "1", 1);
  }
  void TearDown() override {
    unsetenv("KVRSCAN_SIMULATOR");
    unsetenv("KVRSCAN_SIMULATOR_BUTTON");
    SimulatorTest::TearDown();
  }

  // Polls GetKeyStatus until the button's report arrives (or 10 s pass);
  // returns the wall time of the report in ms after `start`, or -1.
  static double MsUntilPress(Clock::time_point start) {
    while (MsSince(start) < 10000) {
      uint8_t key = 0;
      if (GetKeyStatus(&key) != 1) return -1;
      if (key != 0) return key == 0x01 ? MsSince(start) : -1;
    }
    return -1;
  }
};

// KVRSCAN_SIMULATOR_BUTTON=<ms>: the button is pressed <ms> after the first
// open and again <ms> after each press was reported; never earlier, and a
// press is reported once.
TEST_F(EnvironmentScannerTest, ButtonPressedOnTheWallClock) {
  setenv("KVRSCAN_SIMULATOR_BUTTON", "300", 1);
  const Clock::time_point beforeFirstOpen = Clock::now();
  const double first = MsUntilPress(beforeFirstOpen);
  ASSERT_GE(first, 300.0);

  const Clock::time_point afterReport = Clock::now();
  uint8_t key = 0;
  ASSERT_EQ(GetKeyStatus(&key), 1);
  EXPECT_EQ(key, 0) << "one press is reported once";
  // The report was made a little before GetKeyStatus returned.
  EXPECT_GE(MsUntilPress(afterReport), 250.0);
}

// Without the variable the button is never pressed.
TEST_F(EnvironmentScannerTest, NoButtonUnlessAsked) {
  for (int i = 0; i < 3; ++i) {
    uint8_t key = 0;
    ASSERT_EQ(GetKeyStatus(&key), 1);
    EXPECT_EQ(key, 0);
  }
}

// A document the virtual scanner cannot read leaves no scanner; the
// library's log at level 1 names the file and the reason, since the device
// search that fails next can only say that nothing answered.
TEST_F(EnvironmentScannerTest, AnUnreadableDocumentIsNamedInTheLog) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kvrenv_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string truncated = (folder / "short.pgm").string();
  std::ofstream(truncated, std::ios::binary) << "P5 4 3 255\n" << std::string(5, '\x40');
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {truncated, "truncated: 1 of 3 rows"},
      {(folder / "missing.pnm").string(), "cannot open: No such file or directory"},
      {folder.string(), "is a directory"},
  };
  setenv("KVRSCAN_DEBUG", "1", 1);
  kvr::platform::ReloadLogLevel();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    setenv("KVRSCAN_SIMULATOR", c.path.c_str(), 1);
    testing::internal::CaptureStderr();
    uint8_t key = 0;
    EXPECT_EQ(GetKeyStatus(&key), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("virtual scanner: cannot use the document '" + c.path + "': " + c.reason),
              std::string::npos)
        << log;
  }
  unsetenv("KVRSCAN_DEBUG");
  kvr::platform::ReloadLogLevel();
  std::filesystem::remove_all(folder);
}

}  // namespace
