// What the sensor sees at a carriage position: the housing near home, the
// white calibration strip, then the document on the glass under the white lid.
#pragma once

#include <cstdint>
#include <vector>

#include "VirtualScanner.h"

namespace kvrsim {

class FlatbedScene {
 public:
  explicit FlatbedScene(const DocumentSource& document) : document_(document) {}

  // Area-sampled reflectance of `count` boxes of `pitch` inches starting at
  // `xLeft` (inches from the first sensor pixel) over the carriage band
  // [yTop, yBottom) (inches from home).
  void AreaRow(double yTop, double yBottom, double xLeft, double pitch, uint32_t count,
               float* red, float* green, float* blue) const;

 private:
  const DocumentSource& document_;
  mutable std::vector<float> scratch_;
};

}  // namespace kvrsim
