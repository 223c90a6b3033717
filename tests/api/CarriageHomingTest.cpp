// Carriage homing through the export and HomeCarriage: the move it makes,
// the register bits around it, and the cases in which it makes none.
#include <KVRScanSDK.h>

#include <vector>

#include "api/DeviceEntries.h"
#include "api/CarriageHoming.h"
#include "api/Library.h"
#include "device/ControllerInit.h"
#include "device/ModelProfile.h"
#include "device/UsbScanDevice.h"
#include "engine/MotorTables.h"
#include "support/SimulatorTest.h"

namespace {

using kvrsim::TransferKind;

constexpr int64_t kSixteenthsPerInch = 16 * 600;

class CarriageHomingTest : public kvrtest::SimulatorTest {
 protected:
  size_t StartsSinceMark() const {
    size_t n = 0;
    for (const auto& w : kvrtest::RegisterWrites(LogSinceMark())) n += w.index == 0x0F && w.value == 0xFF;
    return n;
  }
  // The last three register writes: 0x3A bit 2 cleared, 0x35 bit 1 set,
  // 0x32 bit 1 cleared, in this order.
  void ExpectEndBitsWrittenLast() const {
    const auto writes = kvrtest::RegisterWrites(LogSinceMark());
    ASSERT_GE(writes.size(), 3u);
    const auto* last = &writes[writes.size() - 3];
    EXPECT_EQ(last[0].index, 0x3A);
    EXPECT_EQ(last[0].value & 0x04, 0);
    EXPECT_EQ(last[1].index, 0x35);
    EXPECT_EQ(last[1].value & 0x02, 0x02);
    EXPECT_EQ(last[2].index, 0x32);
    EXPECT_EQ(last[2].value & 0x02, 0);
  }
  std::vector<kvrtest::RegisterWrite> WritesTo(uint16_t index) const {
    std::vector<kvrtest::RegisterWrite> writes;
    for (const auto& w : kvrtest::RegisterWrites(LogSinceMark()))
      if (w.index == index) writes.push_back(w);
    return writes;
  }
};

// From two inches out, CarriageHome moves the carriage home and leaves
// 0x3A bit 2 clear, 0x35 bit 1 set and 0x32 bit 1 clear; the device is
// closed and the sensor resolution back at 1200.
TEST_F(CarriageHomingTest, HomesFromAwayAndLeavesTheEndBits) {
  kvrtest::ScopedFakeClock clock;
  kvr::Device& exportsDevice = kvr::TheLibrary().device;  // the export's
  scanner->SetCarriageMicrosteps(2 * kSixteenthsPerInch);
  exportsDevice.controller.ActiveSensorResolution = 2400;
  ASSERT_FALSE(scanner->AtHome());
  EXPECT_EQ(CarriageHome(), 1);
  EXPECT_TRUE(scanner->AtHome());
  EXPECT_FALSE(scanner->MotorBusy());
  EXPECT_EQ(scanner->CarriageMicrosteps(), 0);
  EXPECT_EQ(StartsSinceMark(), 1u);
  EXPECT_EQ(scanner->Register(0x3A) & 0x04, 0);
  EXPECT_EQ(scanner->Register(0x35) & 0x02, 0x02);
  EXPECT_EQ(scanner->Register(0x32) & 0x02, 0);
  // 0x3A bit 2 was set for the move and cleared after it.
  const auto writes3A = WritesTo(0x3A);
  ASSERT_EQ(writes3A.size(), 2u);
  EXPECT_EQ(writes3A[0].value & 0x04, 0x04);
  EXPECT_EQ(writes3A[1].value & 0x04, 0);
  ExpectEndBitsWrittenLast();
  EXPECT_EQ(exportsDevice.controller.ActiveSensorResolution, 1200);
  EXPECT_FALSE(kvr::DeviceIsOpen(exportsDevice));
}

// At home nothing is written after the status read and no move starts.
TEST_F(CarriageHomingTest, AtHomeMovesNothing) {
  ASSERT_EQ(kvr::OpenScanner(device), 1);
  ASSERT_TRUE(scanner->AtHome());
  MarkLog();
  EXPECT_EQ(kvr::HomeCarriage(device), 1);
  const auto log = LogSinceMark();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].kind, TransferKind::ControlIn);
  EXPECT_EQ(CarriageHome(), 1);
  EXPECT_EQ(StartsSinceMark(), 0u);
  EXPECT_TRUE(scanner->AtHome());
}

// With a move under way HomeCarriage starts none: it waits for the running
// move to end, writes the end bits and reports 1 whatever the home bit
// says (the running move here goes away from home).
TEST_F(CarriageHomingTest, RunningMoveIsWaitedForNotReplaced) {
  kvrtest::ScopedFakeClock clock;
  ASSERT_EQ(kvr::OpenScanner(device), 1);
  scanner->SetCarriageMicrosteps(kSixteenthsPerInch);
  ASSERT_EQ(kvr::MoveCarriage(device, 800.0f, 250, kvr::kAwayFromHome), 1);
  ASSERT_TRUE(scanner->MotorBusy());
  MarkLog();
  EXPECT_EQ(kvr::HomeCarriage(device), 1);
  EXPECT_EQ(StartsSinceMark(), 0u);
  EXPECT_FALSE(scanner->MotorBusy());
  EXPECT_FALSE(scanner->AtHome());
  ExpectEndBitsWrittenLast();
  EXPECT_EQ(scanner->Register(0x3A) & 0x04, 0);
  EXPECT_EQ(scanner->Register(0x35) & 0x02, 0x02);
  EXPECT_EQ(scanner->Register(0x32) & 0x02, 0);
}

// A move that outlasts the 60 000 ms limit makes HomeCarriage give 0
// without writing the end bits.
TEST_F(CarriageHomingTest, MotorBusyBeyondTheLimitFails) {
  kvrtest::ScopedFakeClock clock(1000);
  ASSERT_EQ(kvr::OpenScanner(device), 1);
  scanner->SetCarriageMicrosteps(10 * kSixteenthsPerInch);
  MarkLog();
  EXPECT_EQ(kvr::HomeCarriage(device), 0);
  EXPECT_EQ(StartsSinceMark(), 1u);
  EXPECT_EQ(WritesTo(0x32).size(), 0u);
  EXPECT_EQ(scanner->Register(0x3A) & 0x04, 0x04);
}

// No scanner: CarriageHome gives 0. A failed start-up still closes the
// device and gives 1, without a move.
TEST_F(CarriageHomingTest, NoScannerAndFailedStartUp) {
  scanner->SetCarriageMicrosteps(kSixteenthsPerInch);
  scanner->InjectFault({kvrsim::FaultAction::Fail, TransferKind::BulkOut, 1});
  EXPECT_EQ(CarriageHome(), 1);
  EXPECT_FALSE(kvr::DeviceIsOpen(device));
  EXPECT_EQ(StartsSinceMark(), 0u);
  EXPECT_FALSE(scanner->AtHome());

  scanner->ClearFaults();
  scanner->Unplug();
  EXPECT_EQ(CarriageHome(), 0);
  EXPECT_FALSE(kvr::DeviceIsOpen(device));
}

// A failed status read gives 0 before anything is written.
TEST_F(CarriageHomingTest, FailedStatusReadGivesZero) {
  ASSERT_EQ(kvr::OpenScanner(device), 1);
  scanner->SetCarriageMicrosteps(kSixteenthsPerInch);
  for (uint64_t nth : {1u, 2u}) {
    SCOPED_TRACE(nth);
    MarkLog();
    scanner->InjectFault({kvrsim::FaultAction::Fail, TransferKind::ControlIn, nth});
    EXPECT_EQ(kvr::HomeCarriage(device), 0);
    EXPECT_TRUE(kvrtest::RegisterWrites(LogSinceMark()).empty());
    scanner->ClearFaults();
  }
}

}  // namespace
