// The scan the caller asked for and everything derived from it: pixel
// format, scan area, the raw line geometry of the resolution band, the
// front-end and exposure values calibration starts from and refines, the
// calibration references and the progress callback.
#pragma once

#include <KVRScanSDK.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace kvr {

// A calibration reference line: one unsigned 16-bit value per raw sample
// position of one plane. Shared ownership: the stored settings, the
// calibration's working copy and the shading upload may hold the same line;
// it is released with its last holder.
using ReferenceLine = std::shared_ptr<std::vector<uint16_t>>;

struct ScanSettings {
  int32_t isGrey = 0;
  int32_t bitsPerPixel = 0;
  int32_t bitsPerSample = 0;
  uint32_t resolution = 0;
  int32_t leftOffset = 0;
  int32_t topOffset = 0;
  int32_t pixelsPerLine = 0;
  int32_t lineCount = 0;
  int32_t bytesPerLine = 0;
  int32_t gamma = 0;
  int32_t pixelOffset = 0;
  int32_t originOffset = 0;
  ProgressCallback progressCallback = nullptr;
  int32_t segmentPixels = 0;
  int32_t rawPixels = 0;
  uint32_t rawLineBytes = 0;
  uint16_t afeGain[3] = {0, 0, 0};
  uint16_t afeOffset[3] = {0, 0, 0};
  uint16_t afeOffsetIndex[3] = {0, 0, 0};
  float linePeriod = 0.0f;
  float exposure[3] = {0.0f, 0.0f, 0.0f};
  float exposureLimit = 0.0f;
  ReferenceLine whiteReference[3];  // raw planes 1, 2, 0
  ReferenceLine darkReference[3];   // raw planes 1, 2, 0
  ReferenceLine whiteReferenceGrey;
  ReferenceLine darkReferenceGrey;
};

// The module-wide settings record.
extern ScanSettings StoredSettings;

// The export SetParameter with its fixed gamma (16) as the seventh value.
int SetParameter(int32_t mode, uint32_t resolution, int32_t left, int32_t top,
                 int32_t pixelsPerLine, int32_t lineCount, int32_t gamma);
int GetParameter(int32_t* resolution, int32_t* pixelsPerLine, int32_t* bytesPerLine,
                 int32_t* lineCount, int32_t* linesPerBlock);

constexpr uint32_t kCacheBlockBytes = 1048576;
// Raw lines that one cache block holds; 0 while the settings hold no geometry.
uint32_t LinesPerBlock(const ScanSettings& settings);

// 1 when the settings describe a scan that can run: a valid pixel format,
// a resolution the job builders handle (200, 300, 600, 1200, 2400) whose
// band geometry the record holds (a SetParameter refused for its mode
// leaves the old geometry under a new resolution), a positive line count
// and a scan window that lies inside the raw line (leftOffset >= 0,
// pixelOffset + pixelsPerLine <= rawPixels), all sums formed in 64 bits.
// StartScan refuses anything else before any device work.
int ScanSettingsAreScannable(const ScanSettings& settings);

}  // namespace kvr
