// The virtual scanner the environment selects (KVRSCAN_SIMULATOR and its
// companions), reached through the exports as a host reaches it.
#include <KVRScanSDK.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>

#include "device/links/LinkBackend.h"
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

}  // namespace
