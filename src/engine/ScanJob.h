// One pass of the controller: the image scan or a calibration pass. Filled
// by a job builder on its stack and read once by ProgramScanPass.
#pragma once

#include <cstdint>

namespace kvr {

struct ScanJob {
  uint32_t startPixel = 0;
  uint32_t feedDistance = 0;
  uint32_t segmentPixels = 0;
  uint32_t lineCount = 0;
  uint16_t xResolution = 0;
  uint16_t yResolution = 0;
  uint8_t isGrey = 0;
  uint8_t greyChannel = 0;
  uint8_t bitsPerSample = 0;
  float linePeriod = 0.0f;
  float exposure[3] = {0.0f, 0.0f, 0.0f};
  uint8_t pixelDivider = 0;
  uint8_t extraLinePeriods = 0;
  uint8_t stationary = 0;
  uint8_t auxFlag = 0;
  uint8_t auxSelect = 0;
  uint8_t shadingOn = 0;
  uint8_t finalPass = 0;
  uint8_t fixedShadingSpeed = 0;
  // Step mode of the scan table (1, 2, 4, 8 or 16): the image pass steps as
  // its resolution's row says, calibration passes in eighth steps.
  uint8_t stepMode = 2;
};

}  // namespace kvr
