#include "datapath/LineReorder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "datapath/ReorderKernels.h"

namespace kvr {
namespace {

// Copies output pixels [first, first + count) of a line whose planes start
// at planes[0..components-1], each holding samplesPerPlane samples. Within
// one segment the source sample index falls by 3 per pixel, so each segment
// is one run of the kernel.
void GatherPixels(ReorderRun run, const uint8_t* const* planes, uint32_t sampleBytes,
                  uint32_t samplesPerPlane, uint32_t first, uint32_t count, uint8_t* out,
                  uint32_t pixelBytes) {
  const uint32_t perSegment = samplesPerPlane / 3;
  uint32_t pixel = first;
  const uint32_t end = first + count;
  while (pixel < end) {
    const uint32_t segment = pixel / perSegment;
    const uint32_t runEnd = std::min(end, (segment + 1) * perSegment);
    // Raw sample 3m + e lands at (3 - e) × c - 1 - m: segment s holds e = 2 - s
    // with m counting down from the segment's far end.
    const size_t source =
        (3u * size_t{perSegment - 1u - (pixel - segment * perSegment)} + (2u - segment)) *
        sampleBytes;
    run(planes, source, runEnd - pixel, out);
    out += size_t{runEnd - pixel} * pixelBytes;
    pixel = runEnd;
  }
}

// The pixels a line of samplesPerPlane samples holds after reordering.
uint32_t ReorderedPixels(uint32_t samplesPerPlane) { return samplesPerPlane / 3 * 3; }

bool WindowFits(uint32_t samplesPerPlane, uint32_t firstPixel, uint32_t pixelCount) {
  return uint64_t{firstPixel} + pixelCount <= ReorderedPixels(samplesPerPlane);
}

// Raw plane of each output component, by delivered colour order.
constexpr const uint32_t* kRedGreenBluePlanes = kPlaneOfComponent;
constexpr uint32_t kBlueGreenRedPlanes[3] = {kBluePlane, kGreenPlane, kRedPlane};

void GatherGrey(const ReorderKernels& kernels, const uint8_t* raw, uint32_t samples,
                uint32_t sampleBytes, uint32_t first, uint32_t count, uint8_t* out) {
  const uint8_t* planes[1] = {raw};
  GatherPixels(sampleBytes == 1 ? kernels.grey8 : kernels.grey16, planes, sampleBytes, samples,
               first, count, out, sampleBytes);
}

void GatherColour(const ReorderKernels& kernels, const uint8_t* raw, uint32_t samples,
                  uint32_t sampleBytes, const uint32_t* componentPlanes, uint32_t first,
                  uint32_t count, uint8_t* out) {
  const size_t planeBytes = size_t{samples} * sampleBytes;
  const uint8_t* planes[3];
  for (uint32_t k = 0; k < 3; ++k) planes[k] = raw + componentPlanes[k] * planeBytes;
  GatherPixels(sampleBytes == 1 ? kernels.colour8 : kernels.colour16, planes, sampleBytes,
               samples, first, count, out, 3 * sampleBytes);
}

// The temporary line of the in-place reorder; null when it cannot be had.
// Not kept per thread: a thread-local buffer needs a destructor at thread
// exit, and glibc keeps a shared library with such destructors pending
// loaded after dlclose (and libusb's thread running in it) while the thread
// lives.
std::unique_ptr<uint8_t[]> ScratchLine(uint32_t length) {
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[length]);
}

}  // namespace

int ReorderGreyLine(uint8_t* line, uint32_t length, uint32_t channels, uint32_t eightBit) {
  if (line == nullptr || channels == 0) return 0;
  const uint32_t sampleBytes = eightBit ? 1 : 2;
  const uint32_t samples = length / channels / sampleBytes;
  const std::unique_ptr<uint8_t[]> buffer = ScratchLine(length);
  if (!buffer) return 0;
  uint8_t* scratch = buffer.get();
  const uint32_t pixels = ReorderedPixels(samples);
  GatherGrey(SelectedReorderKernels(), line, samples, sampleBytes, 0, pixels, scratch);
  std::memcpy(line, scratch, size_t{pixels} * sampleBytes);
  return 1;
}

int ReorderColourLine(uint8_t* line, uint32_t length, uint32_t channels, uint32_t eightBit) {
  if (line == nullptr || channels == 0) return 0;
  const uint32_t sampleBytes = eightBit ? 1 : 2;
  const uint32_t samples = length / channels / sampleBytes;
  // The three planes must lie inside the line whatever `channels` says.
  if (uint64_t{samples} * sampleBytes * 3 > length) return 0;
  const std::unique_ptr<uint8_t[]> buffer = ScratchLine(length);
  if (!buffer) return 0;
  uint8_t* scratch = buffer.get();
  const uint32_t pixels = ReorderedPixels(samples);
  GatherColour(SelectedReorderKernels(), line, samples, sampleBytes, kRedGreenBluePlanes, 0, pixels,
               scratch);
  std::memcpy(line, scratch, size_t{pixels} * sampleBytes * 3);
  return 1;
}

int CopyReorderedPixelsWith(const ReorderKernels& kernels, const uint8_t* raw, uint32_t length,
                            uint32_t components, uint32_t eightBit, uint32_t firstPixel,
                            uint32_t pixelCount, ComponentOrder order, uint8_t* out) {
  if (components != 1 && components != 3) return 0;
  const uint32_t sampleBytes = eightBit ? 1 : 2;
  const uint32_t samples = length / components / sampleBytes;
  if (raw == nullptr || out == nullptr || !WindowFits(samples, firstPixel, pixelCount)) return 0;
  if (components == 1) {
    GatherGrey(kernels, raw, samples, sampleBytes, firstPixel, pixelCount, out);
  } else {
    const uint32_t* planes =
        order == ComponentOrder::RedGreenBlue ? kRedGreenBluePlanes : kBlueGreenRedPlanes;
    GatherColour(kernels, raw, samples, sampleBytes, planes, firstPixel, pixelCount, out);
  }
  return 1;
}

int CopyReorderedGreyPixels(const uint8_t* raw, uint32_t length, uint32_t eightBit,
                            uint32_t firstPixel, uint32_t pixelCount, uint8_t* out) {
  return CopyReorderedPixelsWith(SelectedReorderKernels(), raw, length, 1, eightBit, firstPixel,
                                 pixelCount, ComponentOrder::RedGreenBlue, out);
}

int CopyReorderedColourPixels(const uint8_t* raw, uint32_t length, uint32_t eightBit,
                              uint32_t firstPixel, uint32_t pixelCount, ComponentOrder order,
                              uint8_t* out) {
  return CopyReorderedPixelsWith(SelectedReorderKernels(), raw, length, 3, eightBit, firstPixel,
                                 pixelCount, order, out);
}

}  // namespace kvr
