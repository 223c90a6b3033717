// The four pixel formats a scan can have, by SetParameter's mode.
#pragma once

#include <cstdint>

namespace kvr {

struct PixelFormat {
  int32_t mode;
  int32_t isGrey;
  int32_t bitsPerPixel;
  int32_t bitsPerSample;
  int32_t bytesPerPixel;
};

// Null for a mode that is none of the four.
const PixelFormat* FormatForMode(int32_t mode);

}  // namespace kvr
