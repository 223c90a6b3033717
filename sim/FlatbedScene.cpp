/*
 * Turns a band of carriage travel into sensor reflectance by splitting it into its housing, strip
 * and glass shares. The first two are constants, summed and written across the whole row; only a
 * band that reaches the glass asks the document for samples, which are added by weight.
 */
#include "FlatbedScene.h"

#include <algorithm>

#include "Flatbed.h"

namespace kvrsim {

void FlatbedScene::AreaRow(double yTop, double yBottom, double xLeft, double pitch,
                           uint32_t count, float* red, float* green, float* blue) const {
  const double height = std::max(yBottom - yTop, 1e-9);
  auto overlap = [&](double from, double to) {
    // Share of the band inside a zone: 0.14 to 0.16 is half housing and half strip, so fixedPart
    // is 0.05 + 0.46 = 0.51.
    return std::max(0.0, std::min(yBottom, to) - std::max(yTop, from)) / height;
  };
  const double housing = overlap(-1e9, flatbed::kStripStartInches);
  const double strip = overlap(flatbed::kStripStartInches, flatbed::kStripEndInches);
  const double glass = overlap(flatbed::kDocumentTopInches, 1e9);
  const float fixedPart = static_cast<float>(housing * flatbed::kHousingReflectance +
                                             strip * flatbed::kStripReflectance);
  std::fill(red, red + count, fixedPart);
  std::fill(green, green + count, fixedPart);
  std::fill(blue, blue + count, fixedPart);
  if (glass <= 0) return;
  // The buffer is reused by every call on this object, so calls must not run at the same time.
  scratch_.resize(3 * size_t{count});
  float* docRed = scratch_.data();
  float* docGreen = docRed + count;
  float* docBlue = docGreen + count;
  // A band straddling the glass edge passes on just its glass part, from document y = 0.
  const double top = std::max(yTop, flatbed::kDocumentTopInches) - flatbed::kDocumentTopInches;
  const double bottom = std::max(yBottom - flatbed::kDocumentTopInches, top + 1e-9);
  document_.AreaRow(top, bottom, xLeft - flatbed::kDocumentLeftInches, pitch, count, docRed,
                    docGreen, docBlue);
  const float weight = static_cast<float>(glass);
  for (uint32_t k = 0; k < count; ++k) {
    red[k] += weight * docRed[k];
    green[k] += weight * docGreen[k];
    blue[k] += weight * docBlue[k];
  }
}

}  // namespace kvrsim
