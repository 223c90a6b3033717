#include "VirtualScanner.h"

namespace kvrsim {

void DocumentSource::AreaRow(double yTop, double yBottom, double xLeft, double pitch,
                             uint32_t count, float* red, float* green, float* blue) const {
  const double y = (yTop + yBottom) / 2;
  for (uint32_t k = 0; k < count; ++k) {
    const double x = xLeft + (k + 0.5) * pitch;
    red[k] = static_cast<float>(Reflectance(x, y, 0));
    green[k] = static_cast<float>(Reflectance(x, y, 1));
    blue[k] = static_cast<float>(Reflectance(x, y, 2));
  }
}

uint16_t CountingSample(uint32_t line, uint32_t plane, uint32_t position) {
  // High byte: the line; low byte: position, plane and line mixed so that an
  // 8-bit sample still tells a shifted line, plane or sample apart.
  return static_cast<uint16_t>(((line & 0xFF) << 8) | ((position + 85 * plane + 31 * line) & 0xFF));
}

}  // namespace kvrsim
