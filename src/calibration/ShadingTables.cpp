#include "calibration/ShadingTables.h"

namespace kvr {

std::vector<uint16_t> BuildShadingTable(const uint16_t*, const uint16_t*, uint32_t, uint32_t,
                                        uint32_t, bool) {
  return {};
}
uint16_t ShadingGain(uint16_t, uint16_t, uint32_t) { return 0; }
void BuildGammaTable(int32_t, uint16_t table[256]) {
  for (int i = 0; i < 256; ++i) table[i] = 0;
}
int UploadColourShading(const uint16_t*, const uint16_t*, const uint16_t*, const uint16_t*,
                        const uint16_t*, const uint16_t*, uint16_t, uint32_t) {
  return 0;
}
int UploadGreyShading(const uint16_t*, const uint16_t*, uint16_t, uint32_t) { return 0; }
int UploadGammaTables(int32_t) { return 0; }

}  // namespace kvr
