// The opt-in log: a transfer broken at a chosen step is named with that
// step and the platform's code at level 1; steps and decoded transfers come
// at levels 2 and 3; with KVRSCAN_DEBUG unset a whole scan writes nothing
// to standard error and only its line-period line to standard output.
#include <KVRScanSDK.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "api/Library.h"
#include "platform/Log.h"
#include "support/SimulatorTest.h"

namespace {

using kvrsim::FaultAction;
using kvrsim::TransferKind;

// Runs the exports against the virtual scanner with the log level set through the environment. The
// level is process-wide, so each test picks its own with UseLevel and TearDown removes it again,
// or the next test would inherit it.
class DiagnosticLogTest : public kvrtest::SimulatorTest {
 protected:
  // The base SetUp comes first. The area is 64 pixels by 8 lines at one byte a pixel, so the
  // reading tests below need a buffer of 64 × 8 = 512 bytes.
  void SetUp() override {
    SimulatorTest::SetUp();
    ASSERT_EQ(SetParameter(1, 200, 0, 0, 64, 8), 1);
  }
  void TearDown() override {
    unsetenv("KVRSCAN_DEBUG");
    kvr::platform::ReloadLogLevel();
    SimulatorTest::TearDown();
  }
  // Null removes the variable, which is not the same as setting it to an empty text. The reload
  // follows either change so that the log takes it up.
  static void UseLevel(const char* level) {
    if (level == nullptr)
      unsetenv("KVRSCAN_DEBUG");
    else
      setenv("KVRSCAN_DEBUG", level, 1);
    kvr::platform::ReloadLogLevel();
  }
  // StopScan with standard error captured: the device left open is closed.
  static void StopQuietly() {
    // GoogleTest allows one capture of standard error at a time, so a test must have collected its
    // own capture before it calls StopQuietly. The text caught here is dropped, and so is
    // StopScan's result.
    testing::internal::CaptureStderr();
    StopScan();
    testing::internal::GetCapturedStderr();
  }
};

// One case: with `fault` injected, `call` must give 0 and log `expected`.
struct BrokenStep {
  const char* name;
  int32_t (*call)();
  kvrsim::Fault fault;
  const char* expected;  // text the level-1 line must hold
};

// Fits StartScan, which takes a callback, to the argument-free pointer in BrokenStep.
int32_t StartWithoutCallback() {
  return StartScan(nullptr);
}
int32_t OpenOnly() {
  return _Open();
}

TEST_F(DiagnosticLogTest, AFailedStepIsNamedWithItsTransferAndPlatformCode) {
  const std::vector<BrokenStep> cases = {
      {"StartScan, first register batch",
       StartWithoutCallback,
       {FaultAction::Fail, TransferKind::ControlOut, 1, 1},
       "StartScan failed at controller initialisation: control write command 0x83 argument "
       "0x0000 register 0x01, 64 bytes: virtual scanner error -1 (I/O error)"},
      {"_Open, first memory upload",
       OpenOnly,
       {FaultAction::Fail, TransferKind::BulkOut, 1, 1},
       "_Open failed at controller initialisation: bulk write"},
  };
  UseLevel("1");
  for (const BrokenStep& broken : cases) {
    SCOPED_TRACE(broken.name);
    // Faults are cleared on both sides of the call: before it so that a case meets only its own,
    // after it so that StopQuietly does not run into the broken transfer.
    scanner->ClearFaults();
    scanner->InjectFault(broken.fault);
    testing::internal::CaptureStderr();
    EXPECT_EQ(broken.call(), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(broken.expected), std::string::npos) << log;
    EXPECT_NE(log.find("virtual scanner error -1 (I/O error)"), std::string::npos) << log;
    // The export's 0 keeps the same reason.
    const kvr::Failure& kept = kvr::TheLibrary().lastFailure;
    // The kept failure is checked before StopQuietly calls another export on the same library.
    EXPECT_EQ(kept.step, kvr::Step::InitController);
    EXPECT_EQ(kept.transfer.platform.source, kvr::ErrorSource::VirtualScanner);
    EXPECT_EQ(kept.transfer.platform.code, -1);
    scanner->ClearFaults();
    StopQuietly();
  }
}

TEST_F(DiagnosticLogTest, ACallRefusedForTheCallingOrderSaysSo) {
  UseLevel("1");
  kvrtest::ScopedFakeClock clock;
  ASSERT_EQ(StartScan(nullptr), 1);
  // Capturing starts after StartScan has succeeded, so the text holds only what the refused
  // CarriageHome writes.
  testing::internal::CaptureStderr();
  EXPECT_EQ(CarriageHome(), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("CarriageHome failed at calling order: not allowed in state scan programmed "
                     "(runs in: idle, opened)"),
            std::string::npos)
      << log;
  EXPECT_EQ(kvr::TheLibrary().lastFailure.step, kvr::Step::CallingOrder);
  StopQuietly();
}

TEST_F(DiagnosticLogTest, AWriterReadTimingOutNamesTheStepAndTheTimeout) {
  UseLevel("1");
  kvrtest::ScopedFakeClock clock;
  ASSERT_EQ(StartScan(nullptr), 1);
  // The stall is injected only once StartScan has given 1, so it meets the reading of scan lines
  // and not the start-up.
  scanner->InjectFault({FaultAction::Stall, TransferKind::BulkIn, 0, 1});
  std::vector<uint8_t> buffer(64 * 8);
  // Starting from -1 shows that the failing ReadScanData itself writes the 0 expected below.
  int32_t delivered = -1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ReadScanData(buffer.data(), 8, &delivered, 0), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(delivered, 0);
  EXPECT_NE(log.find("cache writer failed at reading scan lines: bulk read"), std::string::npos)
      << log;
  EXPECT_NE(log.find("virtual scanner error -7 (timed out)"), std::string::npos) << log;
  scanner->ClearFaults();
  StopQuietly();
}

TEST_F(DiagnosticLogTest, NoScannerIsTheDeviceSearchStep) {
  UseLevel("1");
  // The scanner vanishes at the first transfer of whatever kind, so StartScan fails while still
  // opening it.
  scanner->InjectFault({FaultAction::Unplug, TransferKind::Any, 1, 1});
  testing::internal::CaptureStderr();
  EXPECT_EQ(StartScan(nullptr), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("StartScan failed at opening the scanner: device search"), std::string::npos)
      << log;
}

TEST_F(DiagnosticLogTest, LevelsTwoAndThreeAddStepsAndDecodedTransfers) {
  kvrtest::ScopedFakeClock clock;
  UseLevel("2");
  testing::internal::CaptureStderr();
  EXPECT_EQ(CarriageHome(), 1);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("CarriageHome: controller initialisation"), std::string::npos) << log;
  // Level 2 must stop at the steps: a decoded transfer here would mean that level 3 output leaks
  // down.
  EXPECT_EQ(log.find("write registers"), std::string::npos) << log;

  UseLevel("3");
  testing::internal::CaptureStderr();
  EXPECT_EQ(CarriageHome(), 1);
  log = testing::internal::GetCapturedStderr();
  // Level 3 still carries the step lines, so the levels add up instead of replacing each other.
  EXPECT_NE(log.find("CarriageHome: homing the carriage"), std::string::npos) << log;
  EXPECT_NE(log.find("write registers (bank 0): 01=00"), std::string::npos) << log;
  EXPECT_NE(log.find("read register 0x101: "), std::string::npos) << log;
}

TEST_F(DiagnosticLogTest, UnsetTheLibraryPrintsOnlyTheLinePeriodLine) {
  UseLevel(nullptr);
  kvrtest::ScopedFakeClock clock;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  ASSERT_EQ(StartScan(nullptr), 1);
  std::vector<uint8_t> buffer(64 * 8);
  int32_t delivered = 0;
  EXPECT_EQ(ReadScanData(buffer.data(), 8, &delivered, 0), 1);
  EXPECT_EQ(StopScan(), 1);
  EXPECT_EQ(CarriageHome(), 1);
  // A failure, too, stays silent.
  scanner->InjectFault({FaultAction::Fail, TransferKind::ControlOut, 1, 1});
  EXPECT_EQ(StartScan(nullptr), 0);
  scanner->ClearFaults();
  // Still inside both captures, so closing down after the failed start must be silent too.
  StopScan();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Calibration programs passes of its own; every line is the one line.
  std::string rest = out;
  size_t lines = 0;
  // Each round checks that the text begins with the prefix, since rfind from position 0 can match
  // only there, then cuts the line off with its newline. With "ab\ncd\n", `at` is 2, three
  // characters go and "cd\n" is left; after the second round `lines` is 2 and `rest` is empty.
  for (size_t at = 0; (at = rest.find('\n')) != std::string::npos; rest.erase(0, at + 1), ++lines)
    EXPECT_EQ(rest.rfind(" TG Line period ", 0), 0u) << rest.substr(0, at);
  // Without this, empty output would pass, as the loop would check nothing.
  EXPECT_GT(lines, 0u);
  // Anything left would be text after the last newline, which the loop never looked at.
  EXPECT_EQ(rest, "");
}

}  // namespace
