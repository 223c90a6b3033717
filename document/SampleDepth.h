// Sample conversions of delivered rows (16-bit samples low byte first): to
// 8 bits for the formats that hold only 8-bit samples (JPEG, PDF images),
// and to 8-bit grey for OCR.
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

namespace kvrdoc {

// Writes the `width` pixels of delivered `row` (`channels` samples of
// `bitsPerSample` bits each) to `out` as 8-bit grey: the mean of a pixel's
// channels, 16-bit samples by their high byte.
inline void GreyRowOf(const uint8_t* row, uint32_t width, uint32_t channels,
                      uint32_t bitsPerSample, uint8_t* out) {
  const uint32_t step = bitsPerSample / 8;
  for (uint32_t x = 0; x < width; ++x) {
    const uint8_t* pixel = row + size_t{x} * channels * step;
    uint32_t sum = 0;
    for (uint32_t c = 0; c < channels; ++c) sum += pixel[c * step + (step - 1)];
    out[x] = static_cast<uint8_t>(sum / channels);
  }
}

}  // namespace kvrdoc
