#include "TextSkew.h"

#include <algorithm>
#include <cmath>

#include "LeptonicaPix.h"

namespace kvrdoc {
namespace {

// Text lines sought at about 150 dpi: letters stay apart, the search is quick.
constexpr double kSkewDpi = 150;
// Leptonica's confidence (peak against the mean of the projection scores)
// below which the lines are not taken as found.
constexpr double kMinConfidence = 3.0;

}  // namespace

TextSkew FindTextSkew(const PageImage& page, double maxDegrees) {
  TextSkew skew;
  if (!UsablePage(page)) return skew;
  QuietLeptonica();
  const PageDescription& image = page.description;
  const auto factor = static_cast<uint32_t>(std::max(1L, std::lround(image.dpi / kSkewDpi)));
  PixPtr grey = ReducedGreyPix(page, factor);
  if (!grey) return skew;
  // Ink: well below the paper (Otsu would do as well; text is high-contrast).
  PixPtr ink(pixThresholdToBinary(grey.get(), 160));
  if (!ink) return skew;
  l_float32 angle = 0, confidence = 0;
  if (pixFindSkewSweepAndSearch(ink.get(), &angle, &confidence, 2, 1,
                                static_cast<l_float32>(maxDegrees), 0.5f, 0.01f) != 0) {
    return skew;
  }
  skew.found = confidence >= kMinConfidence;
  // Leptonica gives the clockwise turn that straightens the page.
  skew.angleDegrees = -angle;
  return skew;
}

}  // namespace kvrdoc
