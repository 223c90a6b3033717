// The front-end offset and exposure searches: bisections on live captures
// with the carriage standing still on the calibration area.
#pragma once

#include "api/ScanSettings.h"
#include "device/Device.h"

namespace kvr {

int SearchAfeOffsets(Device& device, ScanSettings& working);
int SearchExposures(Device& device, ScanSettings& working);

}  // namespace kvr
