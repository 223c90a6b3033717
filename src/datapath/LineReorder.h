// Reorders one raw sensor line in place into pixel order: the three sensor
// segments de-interleaved and, for colour, the three planes merged into
// pixels of (plane 1, plane 2, plane 0) samples.
#pragma once

#include <cstdint>

namespace kvr {

// line: length bytes, reordered in place. channels only enters the sample
// count per plane; eightBit is non-zero for 8-bit samples. 1 when the line
// was reordered, 0 (line untouched) when no temporary buffer was available.
int ReorderGreyLine(uint8_t* line, uint32_t length, uint32_t channels, uint32_t eightBit);
int ReorderColourLine(uint8_t* line, uint32_t length, uint32_t channels, uint32_t eightBit);

}  // namespace kvr
