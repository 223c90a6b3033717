// Reduction of delivered 16-bit samples (low byte first) to 8 bits, for the
// formats that hold only 8-bit samples (JPEG, and PDF images).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvrdoc {

// Writes `samples` 8-bit values to `out`, each the nearest 8-bit value of
// the 16-bit sample at the same position of `row` (v × 255 / 65535, rounded).
inline void ReduceRowTo8Bits(const uint8_t* row, size_t samples, uint8_t* out) {
  for (size_t i = 0; i < samples; ++i) {
    const uint32_t value = static_cast<uint32_t>(row[2 * i] | (row[2 * i + 1] << 8));
    out[i] = static_cast<uint8_t>((value * 255u + 32767u) / 65535u);
  }
}

}  // namespace kvrdoc
