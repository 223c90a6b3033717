// Reorders one raw sensor line into pixel order: the three sensor segments
// de-interleaved and, for colour, the three planes merged into pixels of
// (plane 1, plane 2, plane 0) samples.
//
// A raw line holds P planes of N samples (1 or 2 bytes each); within a plane
// raw sample 3m + e goes to pixel (3 - e) × c - 1 - m, c = N / 3. The bytes
// of a 16-bit sample move together and keep their order.
#pragma once

#include <cstdint>

namespace kvr {

// line: length bytes, reordered in place. channels only enters the sample
// count per plane; eightBit is non-zero for 8-bit samples. 1 when the line
// was reordered, 0 (line untouched) when no temporary buffer was available.
// The temporary line is kept per thread, so a run of lines allocates once.
int ReorderGreyLine(uint8_t* line, uint32_t length, uint32_t channels, uint32_t eightBit);
int ReorderColourLine(uint8_t* line, uint32_t length, uint32_t channels, uint32_t eightBit);

// Which raw plane each component of an output pixel comes from.
enum class ComponentOrder : uint8_t {
  Reordered,               // (plane 1, plane 2, plane 0): the reordered line
  FirstAndThirdExchanged,  // (plane 0, plane 2, plane 1)
};

// Out-of-place, cropping form used by delivery: writes pixels
// [firstPixel, firstPixel + pixelCount) of the reordered line to `out`
// without changing `raw` (`length` bytes: one plane for grey, three for
// colour). For ComponentOrder::Reordered the bytes are exactly those that
// the in-place reorder leaves at those pixels. Returns 0 and writes nothing
// when the window does not lie inside the line.
int CopyReorderedGreyPixels(const uint8_t* raw, uint32_t length, uint32_t eightBit,
                            uint32_t firstPixel, uint32_t pixelCount, uint8_t* out);
int CopyReorderedColourPixels(const uint8_t* raw, uint32_t length, uint32_t eightBit,
                              uint32_t firstPixel, uint32_t pixelCount, ComponentOrder order,
                              uint8_t* out);

struct ReorderKernels;

// Both copies above, with the given kernels instead of the selected ones
// (components 1 for grey, where `order` does not matter, or 3 for colour);
// every kernel gives the same bytes. 0 for any other component count.
int CopyReorderedPixelsWith(const ReorderKernels& kernels, const uint8_t* raw, uint32_t length,
                            uint32_t components, uint32_t eightBit, uint32_t firstPixel,
                            uint32_t pixelCount, ComponentOrder order, uint8_t* out);

}  // namespace kvr
