// The front-end offset and exposure searches: bisections on live captures
// with the carriage standing still on the calibration area, in the
// calibration's window. Each refines its part of `working`.
#pragma once

#include "calibration/CapturePass.h"
#include "device/Device.h"

namespace kvr {

int SearchAfeOffsets(Device& device, const CaptureWindow& window, CalibrationValues& working);
int SearchExposures(Device& device, const CaptureWindow& window, CalibrationValues& working);

}  // namespace kvr
