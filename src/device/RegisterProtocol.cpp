/*
 * Turns register, AFE and memory operations into USB control and bulk transfers. A register's low
 * index byte travels in the data or argument, while bit 8 is merged into the command to pick the
 * bank. Register writes record their value in the shadow before the transfer, and bit-field writes
 * take the neighbouring bits from there, so a field write needs no read. AFE writes are built from
 * ordinary register writes; memory and image transfers send an address and length header first,
 * then move the data in bulk.
 */
#include "device/RegisterProtocol.h"

#include "device/UsbScanDevice.h"

namespace kvr {

namespace {

constexpr uint16_t kReadCommand = 0x8E;
constexpr uint16_t kWriteCommand = 0x83;
constexpr uint16_t kSecondBank = 0x100;
constexpr uint16_t kMemoryHeaderCommand = 0x82;
constexpr uint16_t kMemoryWriteArgument = 1;
constexpr uint16_t kImageReadArgument = 0;
constexpr uint16_t kAuxCommand = 0x8C;
constexpr uint8_t kReadTrailer = 0x55;
constexpr size_t kPairsPerBatch = 32;

uint16_t BankBit(uint16_t index) { return index & kSecondBank; }

// Sends one register read of `length` bytes; the answer ends with 0x55.
int ReadRegisterAnswer(Device& device, uint16_t index, uint8_t* answer, uint16_t length) {
  // The cast drops the bank bit, which the command carries instead: index 0x101 gives argument
  // 0x0122 and command 0x18E.
  const uint16_t argument = static_cast<uint16_t>((index << 8) + 0x22);
  if (!ControlRead(device, kReadCommand | BankBit(index), argument, length, answer)) return 0;
  // A transfer that succeeds but lacks the trailer still counts as a failed read.
  return answer[length - 1] == kReadTrailer ? 1 : 0;
}

// Address and count go least significant byte first, the opposite of multi-byte registers.
int SendMemoryHeader(Device& device, uint16_t argument, uint32_t address, uint32_t count) {
  const uint8_t header[8] = {
      static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),
      static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 24),
      static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
      static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
  return ControlWrite(device, kMemoryHeaderCommand, argument, sizeof header, header);
}

}  // namespace

int ReadRegister(Device& device, uint16_t index, uint8_t* value) {
  // Reading into a local buffer leaves *value untouched on failure.
  uint8_t answer[2] = {0, 0};
  if (!ReadRegisterAnswer(device, index, answer, sizeof answer)) return 0;
  *value = answer[0];
  return 1;
}

int ReadRegister32(Device& device, uint16_t index, uint32_t* value) {
  uint8_t answer[5] = {0, 0, 0, 0, 0};
  if (!ReadRegisterAnswer(device, index, answer, sizeof answer)) return 0;
  *value = (uint32_t{answer[0]} << 24) | (uint32_t{answer[1]} << 16) | (uint32_t{answer[2]} << 8) |
           uint32_t{answer[3]};
  return 1;
}

int WriteRegister(Device& device, uint16_t index, uint8_t value) {
  // Stored before sending, so after a failed transfer later field writes still build on this
  // value.
  device.shadow[index & 0x1FF] = value;
  const uint8_t pair[2] = {static_cast<uint8_t>(index), value};
  return ControlWrite(device, kWriteCommand | BankBit(index), 0, sizeof pair, pair);
}

int WriteRegisterBits(Device& device, uint16_t index, uint8_t firstBit, uint8_t bitCount,
                      uint8_t value) {
  // For TimingDivider (first bit 5, 3 bits) the mask is 0xE0; value 2 over a shadow of 0xE9 gives
  // 0x49. The value is shifted in unmasked, so it must fit in bitCount bits.
  const unsigned mask = ((1u << bitCount) - 1u) << firstBit;
  const auto updated =
      static_cast<uint8_t>((unsigned{value} << firstBit) | (device.shadow[index & 0x1FF] & ~mask));
  return WriteRegister(device, index, updated);
}

int WriteRegisterField(Device& device, RegisterField field, uint8_t value) {
  return WriteRegisterBits(device, field.index, field.firstBit, field.bitCount, value);
}

uint8_t ShadowField(const Device& device, RegisterField field) {
  const unsigned mask = (1u << field.bitCount) - 1u;
  return static_cast<uint8_t>((device.shadow[field.index & 0x1FF] >> field.firstBit) & mask);
}

uint16_t ShadowValue16(const Device& device, uint16_t index) {
  return static_cast<uint16_t>((device.shadow[index & 0x1FF] << 8) |
                               device.shadow[(index + 1) & 0x1FF]);
}

// Order is kept within a bank but not between banks. With 70 settings in one bank, transfers carry
// 32, 32 and 6 pairs. After a failure the shadow may already hold settings that were never sent.
int WriteRegisters(Device& device, const RegisterSetting* list, size_t count) {
  if (count == 0) return 1;
  // One batch per bank; each goes out when it holds 32 pairs, the rest at the end.
  uint8_t batch[2][kPairsPerBatch * 2];
  size_t pairs[2] = {0, 0};
  auto send = [&](int bank) {
    const int ok = ControlWrite(device, kWriteCommand | (bank ? kSecondBank : 0), 0,
                                static_cast<uint16_t>(pairs[bank] * 2), batch[bank]);
    pairs[bank] = 0;
    return ok;
  };
  for (size_t i = 0; i < count; ++i) {
    const RegisterSetting& setting = list[i];
    device.shadow[setting.index & 0x1FF] = setting.value;
    const int bank = BankBit(setting.index) ? 1 : 0;
    batch[bank][pairs[bank] * 2] = static_cast<uint8_t>(setting.index);
    batch[bank][pairs[bank] * 2 + 1] = setting.value;
    ++pairs[bank];
    // One count grows per pass, so flushing here keeps the next pair inside its batch array.
    if (pairs[0] == kPairsPerBatch && !send(0)) return 0;
    if (pairs[1] == kPairsPerBatch && !send(1)) return 0;
  }
  if (pairs[0] > 0 && !send(0)) return 0;
  if (pairs[1] > 0 && !send(1)) return 0;
  return 1;
}

int WriteRegister16(Device& device, uint16_t index, uint16_t value) {
  const RegisterSetting list[2] = {{index, static_cast<uint8_t>(value >> 8)},
                                   {static_cast<uint16_t>(index + 1), static_cast<uint8_t>(value)}};
  return WriteRegisters(device, list, 2);
}

int WriteRegister24(Device& device, uint16_t index, uint32_t value) {
  const RegisterSetting list[3] = {
      {index, static_cast<uint8_t>(value >> 16)},
      {static_cast<uint16_t>(index + 1), static_cast<uint8_t>(value >> 8)},
      {static_cast<uint16_t>(index + 2), static_cast<uint8_t>(value)}};
  return WriteRegisters(device, list, 3);
}

// All three indexes lie in the first bank, so the register number and both data bytes leave in one
// transfer, number first.
int WriteAfeRegister(Device& device, uint8_t number, uint16_t value) {
  const RegisterSetting list[3] = {
      {0x51, number}, {0x5D, static_cast<uint8_t>(value >> 8)}, {0x5E, static_cast<uint8_t>(value)}};
  return WriteRegisters(device, list, 3);
}

// Gains are cut to their low byte, whereas WriteAfeOffsets passes all 16 bits. The first failure
// skips the remaining channels.
int WriteAfeGains(Device& device, uint16_t a, uint16_t b, uint16_t c) {
  return WriteAfeRegister(device, 2, a & 0xFF) && WriteAfeRegister(device, 3, b & 0xFF) &&
                 WriteAfeRegister(device, 4, c & 0xFF)
             ? 1
             : 0;
}

int WriteAfeOffsets(Device& device, uint16_t a, uint16_t b, uint16_t c) {
  return WriteAfeRegister(device, 5, a) && WriteAfeRegister(device, 6, b) &&
                 WriteAfeRegister(device, 7, c)
             ? 1
             : 0;
}

// The header must precede the bulk data, as it alone carries the target address and length.
int WriteControllerMemory(Device& device, uint32_t address, const void* data, uint32_t count) {
  if (!SendMemoryHeader(device, kMemoryWriteArgument, address, count)) return 0;
  return BulkWrite(device, static_cast<const uint8_t*>(data), count);
}

int ReadImageData(Device& device, void* buffer, uint32_t count) {
  if (!SendMemoryHeader(device, kImageReadArgument, memory::ImageBuffer, count)) return 0;
  return BulkRead(device, static_cast<uint8_t*>(buffer), count);
}

// The setting number travels as the request argument and the value as the single data byte; the
// shadow is not involved.
int WriteAuxByte(Device& device, uint8_t setting, uint8_t value) {
  return ControlWrite(device, kAuxCommand, setting, 1, &value);
}

}  // namespace kvr
