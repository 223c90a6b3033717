// The calibration sequence run before every scan, on a working copy of the
// scan's request over the calibration state.
#pragma once

#include "api/ScanSettings.h"
#include "device/Device.h"
#include "device/ResolutionTable.h"

namespace kvr {

// Calibrates a scan of `request` in `band` (its plan's calibration),
// starting from `state`; on success writes the refined offsets, exposures
// and references back into `state`, otherwise leaves it as it was.
int RunCalibration(Device& device, const ScanSettings& request, const CalibrationBand& band,
                   CalibrationState& state);

}  // namespace kvr
