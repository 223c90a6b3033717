// The builders of the image pass and the two kinds of calibration pass:
// each fills a ScanJob from a settings record, has it programmed and
// finishes with the resolution tail and the AFE gains and offsets.
#pragma once

#include <cstdint>

#include "api/ScanSettings.h"
#include "device/Device.h"

namespace kvr {

int PrepareImageScan(Device& device, uint8_t stationary, uint8_t auxFlag, uint8_t shadingOn,
                     const ScanSettings& settings);
int PrepareStationaryPass(Device& device, uint8_t stationary, uint8_t auxFlag, uint8_t shadingOn,
                          const ScanSettings& settings);
int PrepareShadingPass(Device& device, uint8_t stationary, uint8_t auxFlag, uint8_t shadingOn,
                       const ScanSettings& settings);

}  // namespace kvr
