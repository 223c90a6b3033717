// The plan of one scan: every number StartScan, calibration and the cache
// writer need, derived in one place from the stored request and the one
// resolution table.
#pragma once

#include <cstdint>

#include "api/ScanSettings.h"
#include "device/ModelProfile.h"

namespace kvr {

struct ScanPlan {
  const ResolutionRow* row = nullptr;  // the request's resolution
  uint32_t rawLineBytes = 0;           // one raw line of the image pass
  uint32_t linesPerBlock = 0;          // raw lines one cache block holds
  int32_t sensorResolution = 0;        // 1200 or 2400
  int32_t calibrationStepMode = 0;     // step mode of the calibration passes
  int32_t scanStepMode = 0;            // step mode of the image pass
  CalibrationBand calibration{};       // how the scan is calibrated
};

// 1 when the settings describe a scan that can run: a valid pixel format,
// a resolution the job builders handle (200, 300, 600, 1200, 2400) whose
// band geometry the record holds (a SetParameter refused for its mode
// leaves the old geometry under a new resolution), a positive line count
// a scan window that lies inside the raw line (leftOffset >= 0,
// pixelOffset + pixelsPerLine <= rawPixels) and an area on the glass
// (0 <= topOffset, topOffset + lineCount <= GlassLines), all sums formed in
// 64 bits.
// StartScan refuses anything else before any device work.
int ScanSettingsAreScannable(const ScanSettings& settings, const ModelProfile& profile);

// Lines of the glass's length at `resolution`.
int64_t GlassLines(uint32_t resolution);

// The plan of `request`; false (plan untouched) when the request describes
// no scan that can run (see ScanSettingsAreScannable).
bool PlanScan(const ScanSettings& request, const ModelProfile& profile, ScanPlan* plan);

}  // namespace kvr
