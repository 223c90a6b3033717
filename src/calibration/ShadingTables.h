// Shading tables (per-sample dark level and gain pairs) built from the
// calibration references, and the gamma tables, loaded into controller memory.
#pragma once

#include <cstdint>
#include <vector>

#include "api/ScanRequest.h"
#include "device/Device.h"

namespace kvr {

// Builds one plane's shading table: 2 × leadingPixels unfilled (zero) words,
// then a (dark, gain) pair per raw sample position, skipping words 252..255
// of every 256-word block when `skipBlocks` is set. Returns the words to
// upload (their count includes a skip that fires after the last pair).
std::vector<uint16_t> BuildShadingTable(const uint16_t* white, const uint16_t* dark,
                                        uint32_t rawPixels, uint32_t leadingPixels,
                                        uint32_t gainUnity, bool skipBlocks);
// Gain of one sample: unity × 61440 / (white − dark), 1 as the span when white
// is not above dark, clamped to 65535.
uint16_t ShadingGain(uint16_t white, uint16_t dark, uint32_t gainUnity);
// The 256 entries of a gamma table for gamma × 10 (16 means 1.6).
void BuildGammaTable(int32_t gammaTimesTen, uint16_t table[256]);

// The tables of the three raw planes, each from the colour that plane
// carries, then the tables go into use. A missing line is refused before
// its table is sent.
int UploadColourShading(Device& device, const ColourReferences& white, const ColourReferences& dark,
                        uint16_t rawPixels, uint32_t leadingPixels);
// The colour reference line raw plane `plane` (0..2) carries.
const ReferenceLine& LineOfPlane(const ColourReferences& references, int plane);
int UploadGreyShading(Device& device, const std::vector<uint16_t>* white,
                      const std::vector<uint16_t>* dark,
                      uint16_t rawPixels, uint32_t leadingPixels);
int UploadGammaTables(Device& device, int32_t gammaTimesTen);

}  // namespace kvr
