// The register, AFE and memory protocol as the device sees it on the wire.
#include "device/RegisterProtocol.h"

#include <gtest/gtest.h>

#include <vector>

#include "device/UsbScanDevice.h"
#include "support/SimulatorTest.h"

namespace {

using kvrsim::TransferKind;
using kvrsim::TransferRecord;
using kvrtest::RegisterWrite;

class RegisterProtocolTest : public kvrtest::SimulatorTest {
 protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    ASSERT_EQ(kvr::OpenDevice(device, kvr::ScannerVendorId, kvr::ScannerProductId), 1);
    MarkLog();
  }

  std::vector<TransferRecord> ControlOuts() const {
    std::vector<TransferRecord> out;
    for (const auto& r : LogSinceMark())
      if (r.kind == TransferKind::ControlOut) out.push_back(r);
    return out;
  }
};

// Register reads name the bank in the command and the register in the high
// byte of the argument, with the mapping to the setup packet every link uses.
TEST_F(RegisterProtocolTest, ReadSendsBankCommandAndIndexArgument) {
  struct Case {
    uint16_t index;
    uint16_t command;
    uint16_t argument;
  };
  for (const Case c : {Case{0x101, 0x18E, 0x0122}, Case{0x03, 0x8E, 0x0322},
                       Case{0x1FF, 0x18E, 0xFF22}}) {
    MarkLog();
    uint8_t value = 0;
    EXPECT_EQ(kvr::ReadRegister(device, c.index, &value), 1);
    const auto log = LogSinceMark();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, TransferKind::ControlIn);
    EXPECT_EQ(log[0].requestType, 0xC0);
    EXPECT_EQ(log[0].request, 0x04);
    EXPECT_EQ(log[0].value, c.command);
    EXPECT_EQ(log[0].index, c.argument);
    EXPECT_EQ(log[0].length, 2u);
  }
}

// A value written is read back, and a read without its 0x55 trailer fails
// and leaves the caller's byte alone.
TEST_F(RegisterProtocolTest, ReadChecksTrailer) {
  ASSERT_EQ(kvr::WriteRegister(device, 0x03, 0x12), 1);
  uint8_t value = 0;
  EXPECT_EQ(kvr::ReadRegister(device, 0x03, &value), 1);
  EXPECT_EQ(value, 0x12);

  scanner->InjectFault({kvrsim::FaultAction::DropTrailer, TransferKind::ControlIn, 1});
  value = 0xA5;
  EXPECT_EQ(kvr::ReadRegister(device, 0x03, &value), 0);
  EXPECT_EQ(value, 0xA5);
  uint32_t wide = 7;
  scanner->InjectFault({kvrsim::FaultAction::DropTrailer, TransferKind::ControlIn, 1});
  EXPECT_EQ(kvr::ReadRegister32(device, 0x10, &wide), 0);
  EXPECT_EQ(wide, 7u);
}

// A four-byte read assembles the answer most significant byte first.
TEST_F(RegisterProtocolTest, Read32AssemblesBigEndian) {
  const kvr::RegisterSetting values[] = {{0x10, 0x00}, {0x11, 0x01}, {0x12, 0x02}, {0x13, 0x03}};
  ASSERT_EQ(kvr::WriteRegisters(device, values, 4), 1);
  MarkLog();
  uint32_t value = 0;
  EXPECT_EQ(kvr::ReadRegister32(device, 0x10, &value), 1);
  EXPECT_EQ(value, 0x010203u);
  const auto log = LogSinceMark();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].length, 5u);
  EXPECT_EQ(log[0].index, 0x1022);
}

// Bit-field writes start from the shadow, not from the chip.
TEST_F(RegisterProtocolTest, WriteBitsUsesShadow) {
  device.shadow[0x03] = 0x8F;
  EXPECT_EQ(kvr::WriteRegisterBits(device, 0x03, 4, 1, 1), 1);
  EXPECT_EQ(device.shadow[0x03], 0x9F);
  EXPECT_EQ(scanner->Register(0x03), 0x9F);
  EXPECT_EQ(kvrtest::RegisterWrites(LogSinceMark()), (std::vector<RegisterWrite>{{0x03, 0x9F}}));
  EXPECT_EQ(kvr::WriteRegisterBits(device, 0x03, 0, 3, 0), 1);
  EXPECT_EQ(scanner->Register(0x03), 0x98);
}

// Batches: 32 pairs per transfer per bank, bank 1 sent as soon as it fills,
// the rest of bank 0 and then of bank 1 at the end.
TEST_F(RegisterProtocolTest, WriteRegistersBatchesPerBank) {
  struct Case {
    const char* name;
    std::vector<kvr::RegisterSetting> list;
    std::vector<std::pair<uint16_t, uint32_t>> transfers;  // command, length
  };
  std::vector<kvr::RegisterSetting> bank0x33;
  for (uint16_t i = 0; i < 33; ++i) bank0x33.push_back({static_cast<uint16_t>(0x10 + i), 1});
  std::vector<kvr::RegisterSetting> oneThenBank1x32 = {{0x20, 7}};
  for (uint16_t i = 0; i < 32; ++i)
    oneThenBank1x32.push_back({static_cast<uint16_t>(0x120 + i), static_cast<uint8_t>(i)});
  const std::vector<Case> cases = {
      {"33 bank-0 entries", bank0x33, {{0x83, 64}, {0x83, 2}}},
      {"1 bank-0 then 32 bank-1", oneThenBank1x32, {{0x183, 64}, {0x83, 2}}},
      {"mixed remainder", {{0x05, 1}, {0x110, 2}, {0x06, 3}}, {{0x83, 4}, {0x183, 2}}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MarkLog();
    EXPECT_EQ(kvr::WriteRegisters(device, c.list.data(), c.list.size()), 1);
    const auto outs = ControlOuts();
    ASSERT_EQ(outs.size(), c.transfers.size());
    for (size_t i = 0; i < outs.size(); ++i) {
      EXPECT_EQ(outs[i].value, c.transfers[i].first);
      EXPECT_EQ(outs[i].length, c.transfers[i].second);
    }
    for (const auto& s : c.list) {
      EXPECT_EQ(scanner->Register(s.index), s.value);
      EXPECT_EQ(device.shadow[s.index], s.value);
    }
  }
}

// A failed batch ends the list: earlier entries stay in the shadow, later
// ones are neither sent nor shadowed.
TEST_F(RegisterProtocolTest, WriteRegistersStopsAtFailedBatch) {
  std::vector<kvr::RegisterSetting> list;
  for (uint16_t i = 0; i < 40; ++i) list.push_back({static_cast<uint16_t>(0x40 + i), 0x11});
  scanner->InjectFault({kvrsim::FaultAction::Fail, TransferKind::ControlOut, 1});
  EXPECT_EQ(kvr::WriteRegisters(device, list.data(), list.size()), 0);
  EXPECT_EQ(device.shadow[0x40 + 31], 0x11);
  EXPECT_EQ(device.shadow[0x40 + 32], 0x00);
  EXPECT_EQ(scanner->Register(0x40), 0x00);
  EXPECT_EQ(ControlOuts().size(), 1u);
}

// A single write that fails still records the value in the shadow.
TEST_F(RegisterProtocolTest, FailedWriteKeepsShadow) {
  scanner->InjectFault({kvrsim::FaultAction::Fail, TransferKind::ControlOut, 1});
  EXPECT_EQ(kvr::WriteRegister(device, 0x2C, 0x44), 0);
  EXPECT_EQ(device.shadow[0x2C], 0x44);
  EXPECT_EQ(scanner->Register(0x2C), 0x00);
}

// Multi-byte values go most significant byte first to ascending registers,
// and an AFE write is one transfer of select, high and low byte.
TEST_F(RegisterProtocolTest, WideAndAfeWrites) {
  EXPECT_EQ(kvr::WriteRegister16(device, 0xC5, 0x0102), 1);
  EXPECT_EQ(kvrtest::RegisterWrites(LogSinceMark()),
            (std::vector<RegisterWrite>{{0xC5, 0x01}, {0xC6, 0x02}}));
  MarkLog();
  EXPECT_EQ(kvr::WriteRegister24(device, 0x7D, 1), 1);
  EXPECT_EQ(kvrtest::RegisterWrites(LogSinceMark()),
            (std::vector<RegisterWrite>{{0x7D, 0x00}, {0x7E, 0x00}, {0x7F, 0x01}}));
  MarkLog();
  EXPECT_EQ(kvr::WriteAfeRegister(device, 1, 0x0208), 1);
  const auto outs = ControlOuts();
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outs[0].data, (std::vector<uint8_t>{0x51, 0x01, 0x5D, 0x02, 0x5E, 0x08}));
  EXPECT_EQ(scanner->AfeRegister(1), 0x0208);
}

// Gains keep their low byte only; offsets go whole; a failure stops the trio.
TEST_F(RegisterProtocolTest, AfeGainsAndOffsets) {
  EXPECT_EQ(kvr::WriteAfeGains(device, 0x129, 41, 0xFF00), 1);
  EXPECT_EQ(scanner->AfeRegister(2), 0x29);
  EXPECT_EQ(scanner->AfeRegister(3), 41);
  EXPECT_EQ(scanner->AfeRegister(4), 0);
  EXPECT_EQ(kvr::WriteAfeOffsets(device, 128, 0x100, 511), 1);
  EXPECT_EQ(scanner->AfeRegister(5), 128);
  EXPECT_EQ(scanner->AfeRegister(6), 0x100);
  EXPECT_EQ(scanner->AfeRegister(7), 511);

  MarkLog();
  scanner->InjectFault({kvrsim::FaultAction::Fail, TransferKind::ControlOut, 2});
  EXPECT_EQ(kvr::WriteAfeOffsets(device, 1, 2, 3), 0);
  EXPECT_EQ(ControlOuts().size(), 2u);
  EXPECT_EQ(scanner->AfeRegister(5), 1);
  EXPECT_EQ(scanner->AfeRegister(7), 511);
}

// Memory writes and image reads: an 8-byte little-endian header, then the
// bulk phase of exactly the counted bytes.
TEST_F(RegisterProtocolTest, MemoryAndImageHeaders) {
  const std::vector<uint8_t> table = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(kvr::WriteControllerMemory(device, 0x01000200, table.data(), 6), 1);
  auto log = LogSinceMark();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].value, 0x82);
  EXPECT_EQ(log[0].index, 1);
  EXPECT_EQ(log[0].data, (std::vector<uint8_t>{0x00, 0x02, 0x00, 0x01, 6, 0, 0, 0}));
  EXPECT_EQ(log[1].kind, TransferKind::BulkOut);
  EXPECT_EQ(log[1].length, 6u);
  EXPECT_EQ(scanner->Memory(0x01000200, 6), table);

  // No pass runs, so the device has no image data: the bulk phase times out.
  kvrtest::ScopedFakeClock clock(1000);
  MarkLog();
  std::vector<uint8_t> buffer(4096);
  EXPECT_EQ(kvr::ReadImageData(device, buffer.data(), 4096), 0);
  log = LogSinceMark();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].value, 0x82);
  EXPECT_EQ(log[0].index, 0);
  EXPECT_EQ(log[0].data, (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x10, 0x00, 0x10, 0x00, 0x00}));
  EXPECT_EQ(log[1].kind, TransferKind::BulkIn);
  EXPECT_EQ(log[1].length, 4096u);
}

// Auxiliary bytes carry the setting number as the argument.
TEST_F(RegisterProtocolTest, AuxByte) {
  EXPECT_EQ(kvr::WriteAuxByte(device, 0x13, 0x0D), 1);
  const auto log = LogSinceMark();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].value, 0x8C);
  EXPECT_EQ(log[0].index, 0x13);
  EXPECT_EQ(log[0].request, 0x0C);
  EXPECT_EQ(scanner->AuxByte(0x13), 0x0D);
}

// Nothing reaches a closed link: every operation fails.
TEST_F(RegisterProtocolTest, ClosedLinkFails) {
  kvr::CloseDevice(device);
  uint8_t value = 0;
  EXPECT_EQ(kvr::ReadRegister(device, 0x03, &value), 0);
  EXPECT_EQ(kvr::WriteRegister(device, 0x03, 1), 0);
  EXPECT_EQ(kvr::WriteControllerMemory(device, 0x01000000, &value, 1), 0);
  EXPECT_TRUE(LogSinceMark().empty());
}

}  // namespace
