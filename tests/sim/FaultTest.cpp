// Tests of injected faults: which transfer they hit and what the host sees.
#include <gtest/gtest.h>

#include "SimWire.h"
#include "VirtualScanner.h"

namespace kvrsim {
namespace {

using testing::SimWire;

TEST(Faults, NthTransferOfAKindFailsOnce) {
  // Makes sure the count starts at injection and only the N-th transfer of the kind fails.
  VirtualScanner scanner{Options{}};
  SimWire wire{scanner};
  ASSERT_EQ(wire.Write({{0x03, 1}}), Status::Ok);
  scanner.InjectFault({FaultAction::Fail, TransferKind::ControlOut, 2, 1});
  uint8_t value = 0;
  EXPECT_TRUE(wire.Read(0x03, &value));  // reads are not counted
  EXPECT_EQ(wire.Write({{0x03, 2}}), Status::Ok);
  EXPECT_EQ(wire.Write({{0x03, 3}}), Status::Error);
  EXPECT_EQ(wire.Write({{0x03, 4}}), Status::Ok);
  EXPECT_EQ(scanner.Register(0x03), 4);  // the failed write changed nothing
  EXPECT_EQ(scanner.LogSnapshot()[3].status, Status::Error);
}

TEST(Faults, EveryTransferStallsUntilCleared) {
  // Makes sure nth = 0 hits every transfer of the kind until ClearFaults.
  VirtualScanner scanner{Options{}};
  SimWire wire{scanner};
  scanner.InjectFault({FaultAction::Stall, TransferKind::ControlIn, 0, 1});
  uint8_t answer[2];
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(scanner.ControlTransfer(0xC0, 0x04, 0x8E, 0x0322, answer, 2).status, Status::Stall);
  }
  scanner.ClearFaults();
  EXPECT_EQ(scanner.ControlTransfer(0xC0, 0x04, 0x8E, 0x0322, answer, 2).status, Status::Ok);
}

TEST(Faults, DroppedTrailerFailsTheRead) {
  // Makes sure a dropped trailer leaves an answer whose last byte is not 0x55.
  VirtualScanner scanner{Options{}};
  SimWire wire{scanner};
  ASSERT_EQ(wire.Write({{0x03, 0x9F}}), Status::Ok);
  scanner.InjectFault({FaultAction::DropTrailer, TransferKind::ControlIn, 1, 1});
  uint8_t answer[2] = {0, 0};
  const Result result = scanner.ControlTransfer(0xC0, 0x04, 0x8E, 0x0322, answer, 2);
  EXPECT_EQ(result.transferred, 1u);
  EXPECT_NE(answer[1], 0x55);
  uint8_t value = 0;
  EXPECT_TRUE(wire.Read(0x03, &value));
  EXPECT_EQ(value, 0x9F);
}

TEST(Faults, UnplugFromAPointOn) {
  // Makes sure the unplug fault fails that transfer and every later one.
  VirtualScanner scanner{Options{}};
  SimWire wire{scanner};
  scanner.InjectFault({FaultAction::Unplug, TransferKind::Any, 3, 1});
  EXPECT_EQ(wire.Write({{0x03, 1}}), Status::Ok);
  EXPECT_EQ(wire.Aux(0x10, 1), Status::Ok);
  EXPECT_EQ(wire.Write({{0x03, 2}}), Status::Error);
  EXPECT_FALSE(scanner.Plugged());
  scanner.ClearFaults();
  EXPECT_EQ(wire.Write({{0x03, 3}}), Status::Error);
  uint16_t vendor = 0;
  EXPECT_EQ(scanner.DeviceDescriptor(&vendor, nullptr).status, Status::Error);
  EXPECT_EQ(scanner.Register(0x03), 1);
}

TEST(Faults, InterruptFaults) {
  // Makes sure a failing interrupt pipe keeps the key for the next good read.
  VirtualScanner scanner{Options{}};
  scanner.PressKey(0x01);
  scanner.InjectFault({FaultAction::Fail, TransferKind::Interrupt, 1, 1});
  uint8_t key = 0;
  EXPECT_EQ(scanner.InterruptIn(&key, 1).status, Status::Error);
  EXPECT_EQ(scanner.InterruptIn(&key, 1).status, Status::Ok);
  EXPECT_EQ(key, 0x01);
}

}  // namespace
}  // namespace kvrsim
