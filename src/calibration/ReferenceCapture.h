// Capture of the white reference (lamp on, carriage moving over the white
// strip) and the dark reference (lamp off, carriage still).
#pragma once

#include "api/ScanSettings.h"
#include "device/Device.h"

namespace kvr {

int CaptureDarkReference(Device& device, ScanSettings& working);
int CaptureWhiteReference(Device& device, ScanSettings& working);

}  // namespace kvr
