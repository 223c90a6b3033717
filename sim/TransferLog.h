// The decoded record of every transfer the device saw, bounded in size.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "VirtualScanner.h"

namespace kvrsim {

class TransferLog {
 public:
  explicit TransferLog(size_t capacity) : capacity_(capacity) {}

  // Bulk payloads keep their first kPayloadBytes bytes.
  static constexpr size_t kPayloadBytes = 64;

  void Append(TransferRecord record);
  const std::vector<TransferRecord>& Records() const { return records_; }
  void Clear() { records_.clear(); }

 private:
  size_t capacity_;
  std::vector<TransferRecord> records_;
};

// Human-readable decodings of the commands.
std::string DescribeControl(bool in, uint16_t value, uint16_t index, const uint8_t* data,
                            uint16_t length, bool ok);
std::string DescribeBulk(bool in, uint32_t length, uint32_t address, bool memoryWrite);

}  // namespace kvrsim
