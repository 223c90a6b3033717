#include "datapath/LineReorder.h"

namespace kvr {

int ReorderGreyLine(uint8_t*, uint32_t, uint32_t, uint32_t) { return 0; }
int ReorderColourLine(uint8_t*, uint32_t, uint32_t, uint32_t) { return 0; }

}  // namespace kvr
