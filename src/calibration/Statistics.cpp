#include "calibration/Statistics.h"

namespace kvr {

int ColumnMeansColour(const uint8_t*, uint32_t, uint32_t, uint16_t*[3]) { return 0; }
int ColumnMeansGrey(const uint8_t*, uint32_t, uint32_t, uint16_t*) { return 0; }
int TrimmedColumnMeansColour(const uint8_t*, uint32_t, uint32_t, uint32_t, uint16_t*[3]) {
  return 0;
}
int TrimmedColumnMeansGrey(const uint8_t*, uint32_t, uint32_t, uint32_t, uint16_t*) { return 0; }

}  // namespace kvr
