#include "engine/JobBuilders.h"

namespace kvr {

int PrepareImageScan(uint8_t, uint8_t, uint8_t, const ScanSettings&) { return 0; }
int PrepareStationaryPass(uint8_t, uint8_t, uint8_t, const ScanSettings&) { return 0; }
int PrepareShadingPass(uint8_t, uint8_t, uint8_t, const ScanSettings&) { return 0; }
int ImageScanResolutionSupported(uint32_t) { return 0; }

}  // namespace kvr
