#include "cache/Delivery.h"

namespace kvr {

int ReadScanData(uint8_t*, uint32_t, int32_t*, uint8_t) { return 0; }
int Scanner_ReadScanData(uint8_t*, uint32_t, int32_t*, uint8_t) { return 0; }

}  // namespace kvr
