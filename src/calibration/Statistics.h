// Per-position statistics over a capture of n raw 16-bit lines (pure
// functions): plain column means for the dark reference, trimmed column
// means for the white reference. Colour outputs are in plane order 1, 2, 0.
#pragma once

#include <cstdint>

namespace kvr {

// capture: n lines of 3 planes (colour) or 1 plane (grey) of rawPixels
// little-endian 16-bit samples each. out arrays hold rawPixels values.
int ColumnMeansColour(const uint8_t* capture, uint32_t lines, uint32_t rawPixels,
                      uint16_t* out[3]);
int ColumnMeansGrey(const uint8_t* capture, uint32_t lines, uint32_t rawPixels, uint16_t* out);
// Trimmed mean with window a (1 <= a <= n): the mean of the sorted values
// s .. s + a − 1, s = 3 × (n − a) / 4.
int TrimmedColumnMeansColour(const uint8_t* capture, uint32_t lines, uint32_t rawPixels,
                             uint32_t window, uint16_t* out[3]);
int TrimmedColumnMeansGrey(const uint8_t* capture, uint32_t lines, uint32_t rawPixels,
                           uint32_t window, uint16_t* out);

}  // namespace kvr
