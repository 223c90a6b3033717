// Capture of the white reference (lamp on, carriage moving over the white
// strip) and the dark reference (lamp off, carriage still).
#pragma once

#include "api/ScanSettings.h"

namespace kvr {

int CaptureDarkReference(ScanSettings& working);
int CaptureWhiteReference(ScanSettings& working);

}  // namespace kvr
