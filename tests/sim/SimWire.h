// A host's-eye helper for the model tests: register, AFE, memory and image
// commands sent exactly as the wire table gives them, nothing else.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "VirtualScanner.h"

namespace kvrsim::testing {

// Turns register, memory and image operations into control and bulk transfers on a VirtualScanner
// held by reference, which must outlive this object. The 16-bit, 24-bit and AFE writes build short
// pair lists and hand them to Write, which sorts them by bank. Memory and image access takes two
// steps: Header announces an address and a byte count, then one bulk transfer moves the data. No
// register value is kept here, so a read asks the scanner again.
class SimWire {
 public:
  explicit SimWire(VirtualScanner& scanner) : scanner_(scanner) {}

  Status Write(std::initializer_list<std::pair<uint16_t, uint8_t>> pairs) {
    std::vector<std::pair<uint16_t, uint8_t>> list(pairs);
    return Write(list);
  }
  // Sends the pairs bank by bank, in order, up to 32 pairs per transfer.
  Status Write(const std::vector<std::pair<uint16_t, uint8_t>>& pairs) {
    // Bank 0 is sent completely before bank 1, so order holds within a bank but not across banks:
    // {0x1A0, 0x42} listed before {0xA0, 0x07} arrives after it.
    for (uint16_t bank = 0; bank < 2; ++bank) {
      std::vector<uint8_t> batch;
      auto flush = [&]() {
        // A bank without pairs, or one whose last batch was exactly full, ends here as a success
        // instead of sending a zero-length transfer.
        if (batch.empty()) return Status::Ok;
        const Result result = scanner_.ControlTransfer(
            0x40, batch.size() > 1 ? 0x04 : 0x0C, static_cast<uint16_t>(bank ? 0x183 : 0x83), 0,
            batch.data(), static_cast<uint16_t>(batch.size()));
        batch.clear();
        return result.status;
      };
      for (const auto& [index, value] : pairs) {
        if ((index >> 8) != bank) continue;
        batch.push_back(static_cast<uint8_t>(index & 0xFF));
        batch.push_back(value);
        // Two bytes per pair make 64 bytes a full batch, so 33 pairs go out as 64 bytes and then
        // 2. A failure stops at once, with earlier batches already sent.
        if (batch.size() == 64 && flush() != Status::Ok) return Status::Error;
      }
      if (flush() != Status::Ok) return Status::Error;
    }
    return Status::Ok;
  }
  // The high byte goes to the lower index: Write16(0x10, 0x1234) sends 0x10=0x12, then 0x11=0x34.
  // Bits above the low 16 are dropped.
  Status Write16(uint16_t index, uint32_t value) {
    return Write({{index, static_cast<uint8_t>(value >> 8)},
                  {static_cast<uint16_t>(index + 1), static_cast<uint8_t>(value)}});
  }
  Status Write24(uint16_t index, uint32_t value) {
    return Write({{index, static_cast<uint8_t>(value >> 16)},
                  {static_cast<uint16_t>(index + 1), static_cast<uint8_t>(value >> 8)},
                  {static_cast<uint16_t>(index + 2), static_cast<uint8_t>(value)}});
  }
  // The low byte must come last, because writing 0x5E is what latches the value into the register
  // selected through 0x51.
  Status WriteAfe(uint8_t number, uint16_t value) {
    return Write({{0x51, number}, {0x5D, static_cast<uint8_t>(value >> 8)},
                  {0x5E, static_cast<uint8_t>(value)}});
  }

  // One register read; returns false on a failed transfer or a bad trailer.
  bool Read(uint16_t index, uint8_t* value) {
    uint8_t answer[2] = {};
    // Bit 8 of the index picks the bank through the value field, and the low byte moves to the
    // upper half of the index field: register 0x101 gives 0x18E and 0x0122.
    const Result result = scanner_.ControlTransfer(0xC0, 0x04, index & 0x100 ? 0x18E : 0x8E,
                                                   static_cast<uint16_t>(((index & 0xFF) << 8) | 0x22),
                                                   answer, 2);
    if (result.status != Status::Ok || result.transferred != 2 || answer[1] != 0x55) return false;
    *value = answer[0];
    return true;
  }
  uint8_t Read(uint16_t index) {
    // A failed read shows up as 0xEE, which a register may also hold; use the bool overload where
    // the difference matters.
    uint8_t value = 0xEE;
    Read(index, &value);
    return value;
  }
  bool Read32(uint16_t index, uint32_t* value) {
    uint8_t answer[5] = {};
    const Result result = scanner_.ControlTransfer(0xC0, 0x04, index & 0x100 ? 0x18E : 0x8E,
                                                   static_cast<uint16_t>(((index & 0xFF) << 8) | 0x22),
                                                   answer, 5);
    if (result.status != Status::Ok || answer[4] != 0x55) return false;
    *value = (uint32_t{answer[0]} << 24) | (uint32_t{answer[1]} << 16) | (uint32_t{answer[2]} << 8) |
             answer[3];
    return true;
  }

  Status Header(uint16_t argument, uint32_t address, uint32_t count) {
    uint8_t header[8];
    // Both numbers go least significant byte first: address 0x01000200 with count 4 becomes 00 02
    // 00 01 04 00 00 00.
    for (int i = 0; i < 4; ++i) {
      header[i] = static_cast<uint8_t>(address >> (8 * i));
      header[4 + i] = static_cast<uint8_t>(count >> (8 * i));
    }
    return scanner_.ControlTransfer(0x40, 0x04, 0x82, argument, header, 8).status;
  }
  Status WriteMemory(uint32_t address, const std::vector<uint8_t>& bytes) {
    if (Header(1, address, static_cast<uint32_t>(bytes.size())) != Status::Ok) return Status::Error;
    return scanner_.BulkOut(bytes.data(), static_cast<uint32_t>(bytes.size())).status;
  }
  Status WriteWords(uint32_t address, const std::vector<uint16_t>& words) {
    std::vector<uint8_t> bytes;
    for (uint16_t word : words) {
      bytes.push_back(static_cast<uint8_t>(word & 0xFF));
      bytes.push_back(static_cast<uint8_t>(word >> 8));
    }
    return WriteMemory(address, bytes);
  }
  // Reads `count` image bytes; empty on failure.
  std::vector<uint8_t> ReadImage(uint32_t count) {
    if (Header(0, 0x10000000, count) != Status::Ok) return {};
    std::vector<uint8_t> bytes(count);
    const Result result = scanner_.BulkIn(bytes.data(), count);
    // A short transfer counts as failure too, so a non-empty result holds exactly `count` bytes.
    if (result.status != Status::Ok || result.transferred != count) return {};
    return bytes;
  }
  Status Aux(uint8_t setting, uint8_t value) {
    return scanner_.ControlTransfer(0x40, 0x0C, 0x8C, setting, &value, 1).status;
  }

  // Polls the status register until bit 0 clears; the number of reads, or -1.
  int WaitMotorIdle(int limit = 100000) {
    // The read that finds the bit clear is counted, so a motor already idle gives 1.
    for (int reads = 1; reads <= limit; ++reads) {
      uint8_t status = 0;
      if (!Read(0x101, &status)) return -1;
      if (!(status & 0x01)) return reads;
    }
    return -1;
  }

 private:
  VirtualScanner& scanner_;
};

}  // namespace kvrsim::testing
