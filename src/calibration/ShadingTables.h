// Shading tables (per-sample dark level and gain pairs) built from the
// calibration references, and the gamma tables, loaded into controller memory.
#pragma once

#include <cstdint>
#include <vector>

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

int UploadColourShading(Device& device, const uint16_t* whitePlane0, const uint16_t* whitePlane1,
                        const uint16_t* whitePlane2, const uint16_t* darkPlane0,
                        const uint16_t* darkPlane1, const uint16_t* darkPlane2, uint16_t rawPixels,
                        uint32_t leadingPixels);
int UploadGreyShading(Device& device, const uint16_t* white, const uint16_t* dark,
                      uint16_t rawPixels, uint32_t leadingPixels);
int UploadGammaTables(Device& device, int32_t gammaTimesTen);

}  // namespace kvr
