/*
 * Looks up the pixel layout of a scan mode in a fixed table; mode 2 has no row and yields null.
 */
#include "engine/PixelFormats.h"

#include <array>

namespace kvr {

namespace {

constexpr std::array<PixelFormat, 4> kPixelFormats{{
    {0, 0, 24, 8, 3},
    {1, 1, 8, 8, 1},
    {3, 0, 48, 16, 6},
    {4, 1, 16, 16, 2},
}};

}  // namespace

const PixelFormat* FormatForMode(int32_t mode) {
  for (const PixelFormat& format : kPixelFormats)
    if (format.mode == mode) return &format;
  return nullptr;
}

}  // namespace kvr
