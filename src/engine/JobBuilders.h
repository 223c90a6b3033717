// The builders of the image pass and the two kinds of calibration pass:
// each fills a ScanJob from the pass's settings, has it programmed and
// finishes with the resolution tail and the AFE gains and offsets.
#pragma once

#include <cstdint>

#include "device/Device.h"
#include "device/ResolutionTable.h"

namespace kvr {

// What a pass is built from: its resolution row, its samples and length,
// and the front-end and exposure values it runs with. The image pass takes
// them from the scan's plan and calibration state (ImagePassOf), the
// calibration passes from their capture.
struct PassSettings {
  const ResolutionRow* row = nullptr;
  bool grey = false;
  int32_t bitsPerSample = 0;
  int32_t segmentPixels = 0;
  int32_t lineCount = 0;
  int32_t topOffset = 0;  // the image pass's start feed
  float linePeriod = 0.0f;
  float exposure[3] = {0.0f, 0.0f, 0.0f};
  uint16_t afeGain[3] = {0, 0, 0};
  uint16_t afeOffset[3] = {0, 0, 0};
};

int PrepareImageScan(Device& device, uint8_t stationary, uint8_t auxFlag, uint8_t shadingOn,
                     const PassSettings& settings);
int PrepareStationaryPass(Device& device, uint8_t stationary, uint8_t auxFlag, uint8_t shadingOn,
                          const PassSettings& settings);
int PrepareShadingPass(Device& device, uint8_t stationary, uint8_t auxFlag, uint8_t shadingOn,
                       const PassSettings& settings);

}  // namespace kvr
