// The scan area: given in millimetres on the command line, handed to the
// library in pixels and lines at the scan resolution.
#pragma once

#include <cstdint>
#include <string>

namespace kvrscan {

struct AreaMillimetres {
  double left = 0.0;
  double top = 0.0;
  double width = 210.0;  // A4
  double height = 297.0;
};

struct AreaPixels {
  int32_t left = 0;
  int32_t top = 0;
  int32_t pixelsPerLine = 0;
  int32_t lineCount = 0;
};

// Pixels covering `mm` millimetres at `dpi`, rounded to the nearest pixel.
// Returns 0 when the result does not fit a signed 32-bit value.
int MillimetresToPixels(double mm, int32_t dpi, int32_t& pixels);

// Converts the whole area. Returns 0 with a one-line reason in `error` when a
// value does not fit or the area rounds to no pixel or no line.
int ConvertArea(const AreaMillimetres& area, int32_t dpi, AreaPixels& pixels, std::string& error);

// 1 when the area lies on the glass published in KVRScanSDK.h (its far
// edges within the glass's whole pixels at `dpi`); an edge that rounding
// moved one pixel past the glass is brought back onto it. Otherwise 0 with
// a one-line reason in `error`.
int FitAreaToGlass(const AreaMillimetres& area, int32_t dpi, AreaPixels& pixels,
                   std::string& error);

}  // namespace kvrscan
