// The calibration sequence run before every scan, in the plan's
// calibration band, starting from the calibration state.
#pragma once

#include "api/ScanRequest.h"
#include "device/Device.h"
#include "engine/ScanPlan.h"

namespace kvr {

// Calibrates a scan as `plan` (its plan's calibration) says, starting from
// `state`; on success writes the refined offsets, exposures and references
// back into `state`, otherwise leaves it as it was.
int RunCalibration(Device& device, const CalibrationPlan& plan, CalibrationState& state);

}  // namespace kvr
