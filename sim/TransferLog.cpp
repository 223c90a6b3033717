/*
 * Holds the transfer history within a fixed capacity and turns raw transfer parameters into short
 * log texts. The two parts share no state: the describing functions only return a string, which
 * the caller puts into a record before appending it. Control transfers are matched by direction,
 * command, index and length, and one that fits no known form gets a generic line with its raw
 * numbers.
 */
#include "TransferLog.h"

#include <cstdio>

namespace kvrsim {

namespace {

std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
  return text;
}

uint32_t Le32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
         (uint32_t{bytes[3]} << 24);
}

}  // namespace

void TransferLog::Append(TransferRecord record) {
  if (capacity_ == 0) return;
  // Dropping a block at once spares a shift of the whole vector on each append. A full log of 4
  // loses its oldest 3 (4 / 2 + 1); the + 1 lets a capacity of 1 work too.
  if (records_.size() >= capacity_) {
    records_.erase(records_.begin(), records_.begin() + static_cast<long>(records_.size() / 2 + 1));
  }
  records_.push_back(std::move(record));
}

std::string DescribeControl(bool in, uint16_t value, uint16_t index, const uint8_t* data,
                            uint16_t length, bool ok) {
  const uint16_t command = value & 0xFF;
  const int bank = value >> 8;
  if (in && command == 0x8E && index == 0 && length == 1) return "link status";
  if (in && command == 0x8E && (index & 0xFF) == 0x22) {
    const uint16_t reg = static_cast<uint16_t>((bank << 8) | (index >> 8));
    std::string text = "read " + Hex(reg, 3);
    // Values are printed only from an answer that arrived; the last byte is the trailer, so the
    // loop stops before it.
    if (ok && length >= 2) {
      text += " =";
      for (uint16_t i = 0; i + 1 < length; ++i) text += " " + Hex(data[i], 2);
    }
    return text;
  }
  if (!in && command == 0x83) {
    std::string text = "write bank" + std::to_string(bank);
    for (uint16_t i = 0; i + 1 < length; i += 2) {
      text += " " + Hex(data[i], 2) + "=" + Hex(data[i + 1], 2);
    }
    return text;
  }
  if (!in && value == 0x82 && length == 8) {
    const std::string range = Hex(Le32(data), 8) + " count " + std::to_string(Le32(data + 4));
    return index == 1 ? "memory write " + range : "image read " + range;
  }
  if (!in && value == 0x8C && length == 1) return "aux " + Hex(index, 2) + "=" + Hex(data[0], 2);
  return std::string(in ? "control in " : "control out ") + Hex(value, 4) + " index " +
         Hex(index, 4) + " length " + std::to_string(length);
}

std::string DescribeBulk(bool in, uint32_t length, uint32_t address, bool memoryWrite) {
  if (in) return "image data " + std::to_string(length);
  if (memoryWrite) return "memory data " + Hex(address, 8) + " " + std::to_string(length);
  return "bulk out " + std::to_string(length);
}

}  // namespace kvrsim
