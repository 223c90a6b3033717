// Status bits, lamp switching and the wait for the motor against the
// virtual scanner's own state.
#include "api/DeviceEntries.h"
#include "device/ControllerStatus.h"

#include <functional>
#include <string>
#include <vector>

#include "device/ControllerInit.h"
#include "device/RegisterProtocol.h"
#include "device/UsbScanDevice.h"
#include "engine/MotorTables.h"
#include "support/SimulatorTest.h"

namespace {

using kvrsim::TransferKind;

class ControllerStatusTest : public kvrtest::SimulatorTest {
 protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    ASSERT_EQ(kvr::OpenScanner(device), 1);
    MarkLog();
  }
  size_t ReadsOf(uint16_t command) const {
    size_t n = 0;
    for (const auto& r : LogSinceMark()) n += r.kind == TransferKind::ControlIn && r.value == command;
    return n;
  }
};

// The motor-busy and home bits answer what the device's carriage does.
TEST_F(ControllerStatusTest, StatusBitsFollowTheCarriage) {
  int busy = -1, home = -1;
  ASSERT_EQ(kvr::IsMotorBusy(device, &busy), 1);
  ASSERT_EQ(kvr::IsAtHome(device, &home), 1);
  EXPECT_EQ(busy, 0);
  EXPECT_EQ(home, scanner->AtHome() ? 1 : 0);
  EXPECT_EQ(home, 1);

  scanner->SetCarriageMicrosteps(16 * 600);
  ASSERT_EQ(kvr::IsAtHome(device, &home), 1);
  EXPECT_EQ(home, 0);
  ASSERT_EQ(kvr::MoveCarriage(device, 800.0f, 250, kvr::kAwayFromHome), 1);
  ASSERT_EQ(kvr::IsMotorBusy(device, &busy), 1);
  EXPECT_EQ(busy, 1);
  EXPECT_TRUE(scanner->MotorBusy());
}

// SetLamp(device, 1) selects the lamp and restarts it (power bit cleared, then
// set); any other value switches it off; IsLampOn reports the device lamp.
TEST_F(ControllerStatusTest, LampSwitchesAndReports) {
  ASSERT_EQ(kvr::WriteRegisterBits(device, 0x03, 5, 1, 1), 1);
  MarkLog();
  ASSERT_EQ(kvr::SetLamp(device, 1), 1);
  const auto writes = kvrtest::RegisterWrites(LogSinceMark());
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].value & 0x30, 0x10);
  EXPECT_EQ(writes[1].value & 0x30, 0x00);
  EXPECT_EQ(writes[2].value & 0x30, 0x10);
  EXPECT_TRUE(scanner->LampOn());
  int on = -1;
  ASSERT_EQ(kvr::IsLampOn(device, &on), 1);
  EXPECT_EQ(on, 1);

  const std::vector<int> offValues = {0, 2, -1};
  for (int value : offValues) {
    SCOPED_TRACE(value);
    ASSERT_EQ(kvr::SetLamp(device, 1), 1);
    ASSERT_EQ(kvr::SetLamp(device, value), 1);
    EXPECT_FALSE(scanner->LampOn());
    ASSERT_EQ(kvr::IsLampOn(device, &on), 1);
    EXPECT_EQ(on, 0);
  }
}

// With the other lamp selected (0x03 bit 5) IsLampOn answers 0 without
// reading the status register, even while our lamp's power bit is set.
TEST_F(ControllerStatusTest, OtherLampSelectedAnswersOffWithoutStatusRead) {
  ASSERT_EQ(kvr::SetLamp(device, 1), 1);
  ASSERT_EQ(kvr::WriteRegisterBits(device, 0x03, 5, 1, 1), 1);
  MarkLog();
  int on = -1;
  ASSERT_EQ(kvr::IsLampOn(device, &on), 1);
  EXPECT_EQ(on, 0);
  EXPECT_EQ(ReadsOf(0x8E), 1u);
  EXPECT_EQ(ReadsOf(0x18E), 0u);
}

// A failed register read gives 0 and leaves the answer unwritten.
TEST_F(ControllerStatusTest, FailedReadLeavesAnswerUnwritten) {
  const std::vector<std::pair<std::string, std::function<int(int*)>>> cases = {
      {"IsMotorBusy", [&](int* out) { return kvr::IsMotorBusy(device, out); }},
      {"IsAtHome", [&](int* out) { return kvr::IsAtHome(device, out); }},
      {"IsLampOn", [&](int* out) { return kvr::IsLampOn(device, out); }}};
  for (const auto& [name, operation] : cases) {
    SCOPED_TRACE(name);
    for (auto action : {kvrsim::FaultAction::Fail, kvrsim::FaultAction::DropTrailer}) {
      scanner->InjectFault({action, TransferKind::ControlIn, 1});
      int out = -5;
      EXPECT_EQ(operation(&out), 0);
      EXPECT_EQ(out, -5);
      scanner->ClearFaults();
    }
  }
}

// A motor at rest is seen after a single status read.
TEST_F(ControllerStatusTest, WaitMotorIdleAtRestReadsOnce) {
  kvrtest::ScopedFakeClock clock;
  EXPECT_EQ(kvr::WaitMotorIdle(device), 1);
  EXPECT_EQ(ReadsOf(0x18E), 1u);
}

// A move that ends is waited for; one that outlasts 60 000 ms on the
// millisecond clock gives 0 once the limit has passed, and a failed read
// gives 0 at once.
TEST_F(ControllerStatusTest, WaitMotorIdleLimit) {
  {
    kvrtest::ScopedFakeClock clock(1);
    ASSERT_EQ(kvr::MoveCarriage(device, 800.0f, 250, kvr::kAwayFromHome), 1);
    EXPECT_EQ(kvr::WaitMotorIdle(device), 1);
    EXPECT_FALSE(scanner->MotorBusy());
  }
  {
    kvrtest::ScopedFakeClock clock(1000);
    scanner->SetCarriageMicrosteps(16 * 600 * 10);
    ASSERT_EQ(kvr::MoveCarriageStepped(device, 1900.0f, 12000, kvr::kTowardHome, 4), 1);
    MarkLog();
    const uint64_t start = kvrtest::ScopedFakeClock::Now();
    EXPECT_EQ(kvr::WaitMotorIdle(device), 0);
    EXPECT_GE(kvrtest::ScopedFakeClock::Now() - start, 60000u);
    EXPECT_TRUE(scanner->MotorBusy());
    const size_t reads = ReadsOf(0x18E);
    EXPECT_GE(reads, 59u);
    EXPECT_LE(reads, 61u);
  }
  scanner->InjectFault({kvrsim::FaultAction::Fail, TransferKind::ControlIn, 1});
  EXPECT_EQ(kvr::WaitMotorIdle(device), 0);
}

}  // namespace
