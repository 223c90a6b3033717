// The four pixel formats a scan can have, by SetParameter's mode and by the
// sample layout a request holds.
#pragma once

#include <cstdint>

#include "api/ScanSettings.h"

namespace kvr {

struct PixelFormat {
  int32_t mode;
  int32_t isGrey;
  int32_t bitsPerPixel;
  int32_t bitsPerSample;
  int32_t bytesPerPixel;
};

// Null for a mode or a layout that is none of the four.
const PixelFormat* FormatForMode(int32_t mode);
const PixelFormat* FormatOfSettings(const ScanSettings& settings);

}  // namespace kvr
