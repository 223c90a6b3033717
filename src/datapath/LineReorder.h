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

// The three planes of a raw colour line, by the colour of the light source
// that exposes them.
constexpr uint32_t kBluePlane = 0;
constexpr uint32_t kRedPlane = 1;
constexpr uint32_t kGreenPlane = 2;
// Component c (red, green, blue) of a reordered pixel, of the exposures and
// of the colour references comes from raw plane kPlaneOfComponent[c].
constexpr uint32_t kPlaneOfComponent[3] = {kRedPlane, kGreenPlane, kBluePlane};

// The delivered colour orders: colour order 0 gives red, green, blue (the
// reordered line), any other blue, green, red.
enum class ComponentOrder : uint8_t {
  RedGreenBlue,
  BlueGreenRed,
};

// Out-of-place, cropping form used by delivery: writes pixels
// [firstPixel, firstPixel + pixelCount) of the reordered line to `out`
// without changing `raw` (`length` bytes: one plane for grey, three for
// colour). For ComponentOrder::RedGreenBlue the bytes are exactly those that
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
