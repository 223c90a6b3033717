// Tests of the register, AFE, memory, auxiliary and key commands as a host
// sends them on the wire.
#include <gtest/gtest.h>

#include "SimWire.h"
#include "VirtualScanner.h"

namespace kvrsim {
namespace {

using testing::SimWire;

class WireProtocol : public ::testing::Test {
 protected:
  Options MakeOptions() {
    Options options;
    options.vendorId = 0x1234;
    options.productId = 0x4471;
    return options;
  }
  VirtualScanner scanner{MakeOptions()};
  SimWire wire{scanner};
};

TEST_F(WireProtocol, RegistersOfBothBanksReadBackWithTrailer) {
  // Makes sure writes land in the right bank, in order, and read back with 0x55.
  ASSERT_EQ(wire.Write({{0x03, 0x11}, {0x03, 0x9F}, {0x1A0, 0x42}, {0xA0, 0x07}}), Status::Ok);
  EXPECT_EQ(wire.Read(0x03), 0x9F);
  EXPECT_EQ(wire.Read(0x1A0), 0x42);
  EXPECT_EQ(wire.Read(0xA0), 0x07);
  EXPECT_EQ(scanner.Register(0x1A0), 0x42);
  EXPECT_EQ(scanner.Register(0x0A0), 0x07);
}

TEST_F(WireProtocol, FourByteReadIsMostSignificantFirst) {
  // Makes sure a 5-byte read answers four registers MSB first, then 0x55.
  ASSERT_EQ(wire.Write({{0x7D, 0x01}, {0x7E, 0x02}, {0x7F, 0x03}, {0x80, 0x04}}), Status::Ok);
  uint32_t value = 0;
  ASSERT_TRUE(wire.Read32(0x7D, &value));
  EXPECT_EQ(value, 0x01020304u);
}

TEST_F(WireProtocol, ThirtyTwoPairsInOneTransfer) {
  // Makes sure a full 64-byte batch is applied, the last pair of a register winning.
  std::vector<uint8_t> batch;
  for (int i = 0; i < 32; ++i) {
    batch.push_back(static_cast<uint8_t>(0x20 + (i % 16)));
    batch.push_back(static_cast<uint8_t>(i));
  }
  ASSERT_EQ(scanner.ControlTransfer(0x40, 0x04, 0x83, 0, batch.data(), 64).status, Status::Ok);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(scanner.Register(static_cast<uint16_t>(0x20 + i)), 16 + i);
}

TEST_F(WireProtocol, LinkStatusProbeAnswersOneByteWithoutTrailer) {
  // Makes sure the probe read (0x8E, index 0, length 1, request 0x0C) succeeds.
  uint8_t byte = 0;
  const Result result = scanner.ControlTransfer(0xC0, 0x0C, 0x8E, 0, &byte, 1);
  EXPECT_EQ(result.status, Status::Ok);
  EXPECT_EQ(result.transferred, 1u);
}

struct BadControl {
  const char* what;
  uint8_t requestType;
  uint8_t request;
  uint16_t value;
  uint16_t index;
  uint16_t length;
};

class RejectedControl : public ::testing::TestWithParam<BadControl> {};

TEST_P(RejectedControl, IsAnError) {
  // Makes sure a transfer off the wire table is rejected and changes nothing.
  VirtualScanner scanner{Options{}};
  const BadControl& bad = GetParam();
  std::vector<uint8_t> data(std::max<uint16_t>(bad.length, 1), 0x03);
  const Result result =
      scanner.ControlTransfer(bad.requestType, bad.request, bad.value, bad.index, data.data(), bad.length);
  EXPECT_EQ(result.status, Status::Error) << bad.what;
  EXPECT_EQ(scanner.Register(0x03), 0) << bad.what;
}

INSTANTIATE_TEST_SUITE_P(
    WireTable, RejectedControl,
    ::testing::Values(BadControl{"read with 0x0C for two bytes", 0xC0, 0x0C, 0x8E, 0x0322, 2},
                      BadControl{"read with 0x04 for one byte", 0xC0, 0x04, 0x8E, 0, 1},
                      BadControl{"write with 0x0C for two bytes", 0x40, 0x0C, 0x83, 0, 2},
                      BadControl{"standard request type", 0x00, 0x04, 0x83, 0, 2},
                      BadControl{"read without 0x22", 0xC0, 0x04, 0x8E, 0x0323, 2},
                      BadControl{"read of three bytes", 0xC0, 0x04, 0x8E, 0x0322, 3},
                      BadControl{"odd write length", 0x40, 0x04, 0x83, 0, 3},
                      BadControl{"33 pairs", 0x40, 0x04, 0x83, 0, 66},
                      BadControl{"write with an argument", 0x40, 0x04, 0x83, 1, 2},
                      BadControl{"bank 2", 0x40, 0x04, 0x283, 0, 2},
                      BadControl{"unknown command", 0x40, 0x04, 0x84, 0, 2},
                      BadControl{"header of 7 bytes", 0x40, 0x04, 0x82, 1, 7},
                      BadControl{"zero length", 0x40, 0x04, 0x83, 0, 0}));

TEST_F(WireProtocol, AfeRegisterLatchesOnLowByte) {
  // Makes sure 0x51 selects, 0x5D carries the high byte and 0x5E latches both.
  ASSERT_EQ(wire.WriteAfe(6, 0x0123), Status::Ok);
  ASSERT_EQ(wire.Write({{0x51, 2}, {0x5D, 0x00}}), Status::Ok);
  EXPECT_EQ(scanner.AfeRegister(6), 0x0123);
  EXPECT_EQ(scanner.AfeRegister(2), 0);
  ASSERT_EQ(wire.Write({{0x5E, 0x29}}), Status::Ok);
  EXPECT_EQ(scanner.AfeRegister(2), 0x0029);
}

TEST_F(WireProtocol, MemoryWriteStoresTheBulkPhase) {
  // Makes sure a header with argument 1 and its bulk write store bytes at the address.
  ASSERT_EQ(wire.WriteWords(0x1000C000, {0x1234, 0xABCD}), Status::Ok);
  EXPECT_EQ(scanner.Memory(0x1000C000, 4), (std::vector<uint8_t>{0x34, 0x12, 0xCD, 0xAB}));
  // Split bulk phases continue at the next address.
  ASSERT_EQ(wire.Header(1, 0x01000200, 4), Status::Ok);
  const uint8_t first[2] = {1, 2};
  const uint8_t second[2] = {3, 4};
  EXPECT_EQ(scanner.BulkOut(first, 2).status, Status::Ok);
  EXPECT_EQ(scanner.BulkOut(second, 2).status, Status::Ok);
  EXPECT_EQ(scanner.Memory(0x01000200, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  // More than announced, or no header at all, is refused.
  EXPECT_EQ(scanner.BulkOut(first, 2).status, Status::Error);
  ASSERT_EQ(wire.Header(1, 0x10000000, 2), Status::Ok);
  const uint8_t three[3] = {9, 9, 9};
  EXPECT_EQ(scanner.BulkOut(three, 3).status, Status::Error);
}

TEST_F(WireProtocol, MemoryOutsideTheMapIsRefused) {
  // Makes sure headers naming addresses the controller does not have fail.
  EXPECT_EQ(wire.Header(1, 0x02000000, 16), Status::Error);
  EXPECT_EQ(wire.Header(1, 0x01000500, 0x200), Status::Error);
  EXPECT_EQ(wire.Header(0, 0x10000010, 16), Status::Error);
  EXPECT_EQ(wire.Header(1, 0x11FFFFF0, 16), Status::Ok);
}

TEST_F(WireProtocol, GammaPowersUpAsIdentity) {
  // Makes sure unprogrammed gamma memory holds the identity tables.
  const std::vector<uint8_t> table = scanner.Memory(0x01000400, 512);
  EXPECT_EQ(table[0] | (table[1] << 8), 0x0100);
  EXPECT_EQ(table[2 * 254] | (table[2 * 254 + 1] << 8), 0xFF00);
  EXPECT_EQ(table[2 * 255] | (table[2 * 255 + 1] << 8), 0xFFFF);
}

TEST_F(WireProtocol, AuxiliaryBytes) {
  // Makes sure an aux write stores the byte under its setting number.
  ASSERT_EQ(wire.Aux(0x10, 0x0D), Status::Ok);
  ASSERT_EQ(wire.Aux(0x13, 0x0D), Status::Ok);
  EXPECT_EQ(scanner.AuxByte(0x10), 0x0D);
  EXPECT_EQ(scanner.AuxByte(0x11), 0);
}

TEST_F(WireProtocol, KeyReportsComeOncePerPress) {
  // Makes sure a pressed key is reported once and nothing pending stalls.
  uint8_t key = 0;
  EXPECT_EQ(scanner.InterruptIn(&key, 1).status, Status::Stall);
  scanner.PressKey(0x02);
  const Result result = scanner.InterruptIn(&key, 1);
  EXPECT_EQ(result.status, Status::Ok);
  EXPECT_EQ(key, 0x02);
  EXPECT_EQ(scanner.InterruptIn(&key, 1).status, Status::Stall);
}

TEST_F(WireProtocol, DescriptorAndUnplug) {
  // Makes sure the ids come from the options and an unplugged device answers nothing.
  uint16_t vendor = 0;
  uint16_t product = 0;
  ASSERT_EQ(scanner.DeviceDescriptor(&vendor, &product).status, Status::Ok);
  EXPECT_EQ(vendor, 0x1234);
  EXPECT_EQ(product, 0x4471);
  scanner.Unplug();
  EXPECT_FALSE(scanner.Plugged());
  EXPECT_EQ(scanner.DeviceDescriptor(&vendor, &product).status, Status::Error);
  uint8_t value = 0;
  EXPECT_FALSE(wire.Read(0x03, &value));
}

TEST_F(WireProtocol, LogDecodesTheExchange) {
  // Makes sure the log records each transfer in order with its decoding.
  ASSERT_EQ(wire.Write({{0x03, 0x9F}, {0x04, 0x02}}), Status::Ok);
  (void)wire.Read(0x101);
  ASSERT_EQ(wire.WriteWords(0x01000000, {1, 2}), Status::Ok);
  const std::vector<TransferRecord> log = scanner.LogSnapshot();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].decoded, "write bank0 0x03=0x9F 0x04=0x02");
  EXPECT_EQ(log[0].data, (std::vector<uint8_t>{0x03, 0x9F, 0x04, 0x02}));
  EXPECT_EQ(log[1].kind, TransferKind::ControlIn);
  EXPECT_EQ(log[1].value, 0x18E);
  EXPECT_EQ(log[1].index, 0x0122);
  EXPECT_EQ(log[1].decoded.rfind("read 0x101 = ", 0), 0u);
  EXPECT_EQ(log[2].decoded, "memory write 0x01000000 count 4");
  EXPECT_EQ(log[3].kind, TransferKind::BulkOut);
  EXPECT_EQ(log[3].length, 4u);
  scanner.ClearLog();
  EXPECT_TRUE(scanner.LogSnapshot().empty());
}

}  // namespace
}  // namespace kvrsim
