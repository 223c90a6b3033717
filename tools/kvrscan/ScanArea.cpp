#include "ScanArea.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "KVRScanSDK.h"

namespace kvrscan {
namespace {

constexpr double kMillimetresPerInch = 25.4;

}  // namespace

int MillimetresToPixels(double mm, int32_t dpi, int32_t& pixels) {
  const double exact = mm * dpi / kMillimetresPerInch;
  if (!std::isfinite(exact) || exact < 0.0) return 0;
  const double rounded = std::round(exact);
  if (rounded > std::numeric_limits<int32_t>::max()) return 0;
  pixels = static_cast<int32_t>(rounded);
  return 1;
}

int ConvertArea(const AreaMillimetres& area, int32_t dpi, AreaPixels& pixels, std::string& error) {
  AreaPixels converted;
  if (!MillimetresToPixels(area.left, dpi, converted.left) ||
      !MillimetresToPixels(area.top, dpi, converted.top) ||
      !MillimetresToPixels(area.width, dpi, converted.pixelsPerLine) ||
      !MillimetresToPixels(area.height, dpi, converted.lineCount)) {
    error = "scan area is too large";
    return 0;
  }
  // The library works in signed 32-bit values: the area's far edges and the
  // widest line (6 bytes per pixel) must fit one.
  constexpr int64_t kLimit = std::numeric_limits<int32_t>::max();
  if (int64_t{converted.left} + converted.pixelsPerLine > kLimit ||
      int64_t{converted.top} + converted.lineCount > kLimit ||
      int64_t{converted.pixelsPerLine} * 6 > kLimit) {
    error = "scan area is too large";
    return 0;
  }
  if (converted.pixelsPerLine == 0 || converted.lineCount == 0) {
    error = "scan area is smaller than one pixel at this resolution";
    return 0;
  }
  pixels = converted;
  return 1;
}

int FitAreaToGlass(const AreaMillimetres& area, int32_t dpi, AreaPixels& pixels,
                   std::string& error) {
  // The glass's whole pixels and lines at the resolution, as the library counts them.
  const auto glassPixels = static_cast<int64_t>(KVRSCAN_GLASS_WIDTH_MM * dpi / kMillimetresPerInch);
  const auto glassLines = static_cast<int64_t>(KVRSCAN_GLASS_LENGTH_MM * dpi / kMillimetresPerInch);
  const int64_t pixelsOver = int64_t{pixels.left} + pixels.pixelsPerLine - glassPixels;
  const int64_t linesOver = int64_t{pixels.top} + pixels.lineCount - glassLines;
  // An edge given on the glass's own edge may round up past it by one pixel.
  if (pixelsOver <= 1 && linesOver <= 1) {
    const int32_t width = pixels.pixelsPerLine - (pixelsOver == 1 ? 1 : 0);
    const int32_t lines = pixels.lineCount - (linesOver == 1 ? 1 : 0);
    if (width > 0 && lines > 0) {
      pixels.pixelsPerLine = width;
      pixels.lineCount = lines;
      return 1;
    }
  }
  char text[200];
  std::snprintf(text, sizeof text,
                "the area lies outside the glass: it reaches %.1f mm across and %.1f mm down, "
                "the glass is %d x %d mm",
                area.left + area.width, area.top + area.height, KVRSCAN_GLASS_WIDTH_MM,
                KVRSCAN_GLASS_LENGTH_MM);
  error = text;
  return 0;
}

}  // namespace kvrscan
