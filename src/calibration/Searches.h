// The front-end offset and exposure searches: bisections on live captures
// with the carriage standing still on the calibration area.
#pragma once

#include "api/ScanSettings.h"

namespace kvr {

int SearchAfeOffsets(ScanSettings& working);
int SearchExposures(ScanSettings& working);

}  // namespace kvr
