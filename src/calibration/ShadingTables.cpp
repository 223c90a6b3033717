#include "calibration/ShadingTables.h"

#include <bit>
#include <cmath>
#include <new>

#include "device/ControllerInit.h"
#include "device/RegisterProtocol.h"

namespace kvr {

namespace {

// (white − dark) × gain / unity reaches this level on every sample.
constexpr uint32_t kShadingTargetLevel = 61440;
constexpr uint32_t kMaximumGain = 65535;

// A shading table is laid out in blocks of 256 words; with block skipping
// only words 0..251 of each block hold pairs.
constexpr uint32_t kBlockWords = 256;
constexpr uint32_t kUsedBlockWords = 252;

// The timing divider code 2 (divider 8) selects gap-free tables.
constexpr uint8_t kGapFreeTimingDivider = 2;

// Gamma tables: 256 words, the same for each channel.
constexpr uint32_t kGammaEntries = 256;

// Controller memory tables are little-endian 16-bit words.
void ToLittleEndian(uint16_t* words, size_t count) {
  if constexpr (std::endian::native == std::endian::big) {
    for (size_t i = 0; i < count; ++i)
      words[i] = static_cast<uint16_t>((words[i] >> 8) | (words[i] << 8));
  }
}

bool SkippingApplies(const Device& device) {
  return ShadowField(device, reg::TimingDivider) != kGapFreeTimingDivider;
}

// Builds and uploads one plane's table. A table that cannot be had is a 0.
// A line shorter than the raw line is refused like a missing one.
int UploadPlane(Device& device, const std::vector<uint16_t>* whiteLine,
                const std::vector<uint16_t>* darkLine, uint32_t rawPixels, uint32_t leadingPixels,
                uint32_t address) {
  if (whiteLine == nullptr || darkLine == nullptr) return 0;
  if (whiteLine->size() < rawPixels || darkLine->size() < rawPixels) return 0;
  const uint16_t* white = whiteLine->data();
  const uint16_t* dark = darkLine->data();
  std::vector<uint16_t> table;
  try {
    table = BuildShadingTable(white, dark, rawPixels, leadingPixels,
                              static_cast<uint32_t>(device.controller.ShadingGainUnity),
                              SkippingApplies(device));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  ToLittleEndian(table.data(), table.size());
  return WriteControllerMemory(device, address, table.data(),
                               static_cast<uint32_t>(table.size() * 2));
}

}  // namespace

uint16_t ShadingGain(uint16_t white, uint16_t dark, uint32_t gainUnity) {
  const uint32_t span = white > dark ? static_cast<uint32_t>(white - dark) : 1u;
  const uint64_t gain = static_cast<uint64_t>(gainUnity) * kShadingTargetLevel / span;
  return static_cast<uint16_t>(gain > kMaximumGain ? kMaximumGain : gain);
}

std::vector<uint16_t> BuildShadingTable(const uint16_t* white, const uint16_t* dark,
                                        uint32_t rawPixels, uint32_t leadingPixels,
                                        uint32_t gainUnity, bool skipBlocks) {
  // Room for every pair, the leading words and one skip per block, plus the
  // skip that may fire after the last pair.
  const size_t pairWords = 2 * static_cast<size_t>(leadingPixels) + 2 * size_t{rawPixels};
  const size_t capacity = pairWords + (pairWords / kUsedBlockWords + 1) * (kBlockWords - kUsedBlockWords);
  std::vector<uint16_t> table(capacity, 0);

  size_t word = 2 * static_cast<size_t>(leadingPixels);
  for (uint32_t i = 0; i < rawPixels; ++i) {
    table[word] = dark[i];
    table[word + 1] = ShadingGain(white[i], dark[i], gainUnity);
    word += 2;
    if (skipBlocks && word % kBlockWords == kUsedBlockWords) word += kBlockWords - kUsedBlockWords;
  }
  table.resize(word);
  return table;
}

void BuildGammaTable(int32_t gammaTimesTen, uint16_t table[256]) {
  const double gamma = gammaTimesTen / 10.0;
  for (uint32_t j = 0; j + 1 < kGammaEntries; ++j) {
    const double level = (j + 1) * 256 / 65536.0;
    const double value = 65536.0 * std::pow(level, 1.0 / gamma);
    // Only a gamma of zero or below leaves the 0..65535 range (or yields NaN).
    table[j] = !(value >= 0.0) ? 0 : value >= 65535.0 ? 65535 : static_cast<uint16_t>(value);
  }
  table[kGammaEntries - 1] = 0xFFFF;
}

const ReferenceLine& LineOfPlane(const ColourReferences& references, int plane) {
  switch (plane) {
    case 0:
      return references.blue;
    case 1:
      return references.red;
    default:
      return references.green;
  }
}

int UploadColourShading(Device& device, const ColourReferences& white, const ColourReferences& dark,
                        uint16_t rawPixels, uint32_t leadingPixels) {
  // Every line is there before the first table is sent.
  for (int plane = 0; plane < 3; ++plane) {
    const ReferenceLine& whiteLine = LineOfPlane(white, plane);
    const ReferenceLine& darkLine = LineOfPlane(dark, plane);
    if (!whiteLine || !darkLine || whiteLine->size() < rawPixels || darkLine->size() < rawPixels)
      return 0;
  }
  for (int plane = 0; plane < 3; ++plane) {
    if (!UploadPlane(device, LineOfPlane(white, plane).get(), LineOfPlane(dark, plane).get(),
                     rawPixels, leadingPixels, device.controller.ShadingAddress[plane]))
      return 0;
  }
  return WriteRegisterField(device, reg::ShadingLoad, 0);
}

int UploadGreyShading(Device& device, const std::vector<uint16_t>* white,
                      const std::vector<uint16_t>* dark, uint16_t rawPixels,
                      uint32_t leadingPixels) {
  if (!UploadPlane(device, white, dark, rawPixels, leadingPixels,
                   device.controller.ShadingAddress[0]))
    return 0;
  return WriteRegisterField(device, reg::ShadingLoad, 0);
}

int UploadGammaTables(Device& device, int32_t gammaTimesTen) {
  // A gamma of zero or below has no table; refuse it before any device work.
  if (gammaTimesTen <= 0) return 0;
  uint16_t table[kGammaEntries];
  BuildGammaTable(gammaTimesTen, table);
  return WriteGammaTables(device, table);
}

}  // namespace kvr
