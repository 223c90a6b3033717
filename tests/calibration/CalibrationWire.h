// Wire helpers shared by the calibration tests: controller memory writes and
// calibration passes as the virtual scanner logged them.
#pragma once

#include <VirtualScanner.h>

#include <cstdint>
#include <vector>

namespace calibtest {

struct MemoryWrite {
  uint32_t address;
  uint32_t count;
  bool operator==(const MemoryWrite&) const = default;
};

// Memory write headers (command 0x82, argument 1) in the order sent.
inline std::vector<MemoryWrite> MemoryWrites(const std::vector<kvrsim::TransferRecord>& log) {
  std::vector<MemoryWrite> writes;
  for (const auto& r : log) {
    if (r.kind != kvrsim::TransferKind::ControlOut || r.value != 0x82 || r.index != 1 ||
        r.data.size() != 8)
      continue;
    auto le32 = [&](size_t at) {
      return static_cast<uint32_t>(r.data[at] | (r.data[at + 1] << 8) | (r.data[at + 2] << 16) |
                                   (static_cast<uint32_t>(r.data[at + 3]) << 24));
    };
    writes.push_back({le32(0), le32(4)});
  }
  return writes;
}

// Little-endian bytes of 16-bit words, as controller memory holds them.
inline std::vector<uint8_t> LittleEndianBytes(const std::vector<uint16_t>& words) {
  std::vector<uint8_t> bytes;
  bytes.reserve(words.size() * 2);
  for (uint16_t w : words) {
    bytes.push_back(static_cast<uint8_t>(w & 0xFF));
    bytes.push_back(static_cast<uint8_t>(w >> 8));
  }
  return bytes;
}

}  // namespace calibtest
