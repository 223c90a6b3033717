// Per-position statistics over a capture of n raw 16-bit lines (pure
// functions): plain column means for the dark reference, trimmed column
// means for the white reference. Colour outputs are in plane order 1, 2, 0.
#pragma once

#include <cstdint>

namespace kvr {

// capture: n lines of 3 planes (colour) or 1 plane (grey) of rawPixels
// little-endian 16-bit samples each. out arrays hold rawPixels values.
// Each returns 1, or 0 for no lines, no positions' worth of output or a
// missing array.
int ColumnMeansColour(const uint8_t* capture, uint32_t lines, uint32_t rawPixels,
                      uint16_t* out[3]);
int ColumnMeansGrey(const uint8_t* capture, uint32_t lines, uint32_t rawPixels, uint16_t* out);
// Trimmed mean with window a (1 <= a <= n): the mean of the sorted values
// s .. s + a − 1, s = 3 × (n − a) / 4. A window outside 1..n gives 0.
int TrimmedColumnMeansColour(const uint8_t* capture, uint32_t lines, uint32_t rawPixels,
                             uint32_t window, uint16_t* out[3]);
int TrimmedColumnMeansGrey(const uint8_t* capture, uint32_t lines, uint32_t rawPixels,
                           uint32_t window, uint16_t* out);

// First sorted position the trimmed mean averages: 3 × (n − a) / 4.
constexpr uint32_t TrimmedWindowStart(uint32_t lines, uint32_t window) {
  return 3 * (lines - window) / 4;
}

// The trimmed mean of one position's n values by a full sort (reorders
// `values`). The fast column routines give exactly this result.
uint16_t TrimmedMeanBySort(uint16_t* values, uint32_t lines, uint32_t window);

}  // namespace kvr
