/*
 * Models a page as coloured rectangles on paper and gives its reflectance at a point or averaged
 * over a row of boxes. Construction indexes the patches by horizontal band, so both queries look
 * only at patches near the requested height. AreaRow starts from a white lid and has AddCoverage
 * blend in first the paper, then the patches, each as a difference from what lies beneath it. That
 * sum is exact as long as patches neither overlap nor leave the page.
 */
#include "RectangleDocument.h"

#include <algorithm>
#include <cmath>

namespace kvrsim {

RectangleDocument::RectangleDocument(double widthInches, double heightInches,
                                     std::array<float, 3> paper, std::vector<Patch> patches)
    : width_(widthInches), height_(heightInches), paper_(paper), patches_(std::move(patches)) {
  // The spare band absorbs rounding at the bottom edge: 11.69 inches gives 233.8, so 234 bands
  // plus one.
  bands_.resize(static_cast<size_t>(std::ceil(height_ / kBandInches)) + 1);
  for (uint32_t i = 0; i < patches_.size(); ++i) {
    const Patch& patch = patches_[i];
    const auto first = static_cast<size_t>(std::max(0.0, std::floor(patch.top / kBandInches)));
    const auto last = std::min(bands_.size() - 1,
                               static_cast<size_t>(std::max(0.0, std::floor(patch.bottom / kBandInches))));
    // A patch from 0.12 to 0.26 inches is listed in bands 2 to 5; one that starts beyond the last
    // band is listed in none.
    for (size_t band = first; band <= last; ++band) bands_[band].push_back(i);
  }
}

double RectangleDocument::Reflectance(double x, double y, int channel) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 1.0;
  for (uint32_t index : bands_[static_cast<size_t>(y / kBandInches)]) {
    const Patch& patch = patches_[index];
    // Half-open edges give a point on a shared border to just one of two adjoining patches.
    if (x >= patch.left && x < patch.right && y >= patch.top && y < patch.bottom) {
      return patch.reflectance[channel];
    }
  }
  return paper_[channel];
}

void RectangleDocument::AddCoverage(const Patch& area, const std::array<float, 3>& delta,
                                    double yTop, double yBottom, double xLeft, double pitch,
                                    uint32_t count, float* red, float* green, float* blue) const {
  const double cover =
      std::max(0.0, std::min(yBottom, area.bottom) - std::max(yTop, area.top)) / (yBottom - yTop);
  // With a count of 0, or an area wholly to the left, the last index below would be negative.
  if (cover <= 0 || area.right <= xLeft || count == 0) return;
  const double first = std::max(0.0, std::floor((area.left - xLeft) / pitch));
  const double last = std::min(double(count) - 1, std::floor((area.right - xLeft) / pitch));
  // With xLeft 0 and pitch 0.1, an area from 0.25 to 0.5 visits boxes 2 to 5: box 2 gets half
  // weight and box 5, merely touched, is skipped.
  for (auto k = static_cast<uint32_t>(first); k <= last; ++k) {
    const double boxLeft = xLeft + k * pitch;
    const double width = std::min(boxLeft + pitch, area.right) - std::max(boxLeft, area.left);
    if (width <= 0) continue;
    const auto weight = static_cast<float>(cover * width / pitch);
    // Paper 0.9 half covered by a patch of 0.1 gives 1 - 0.1 - 0.5 * 0.8 = 0.5, the mean of the
    // two.
    red[k] += weight * delta[0];
    green[k] += weight * delta[1];
    blue[k] += weight * delta[2];
  }
}

void RectangleDocument::AreaRow(double yTop, double yBottom, double xLeft, double pitch,
                                uint32_t count, float* red, float* green, float* blue) const {
  std::fill(red, red + count, 1.0f);
  std::fill(green, green + count, 1.0f);
  std::fill(blue, blue + count, 1.0f);
  if (yBottom <= yTop || pitch <= 0) return;
  // Paper over the white lid, then each patch over the paper.
  const Patch sheet{0, 0, width_, height_, paper_};
  AddCoverage(sheet, {paper_[0] - 1, paper_[1] - 1, paper_[2] - 1}, yTop, yBottom, xLeft, pitch,
              count, red, green, blue);
  if (yBottom <= 0 || yTop >= height_) return;
  const auto firstBand = static_cast<size_t>(std::max(0.0, yTop / kBandInches));
  const auto lastBand = std::min(bands_.size() - 1, static_cast<size_t>(std::max(0.0, yBottom / kBandInches)));
  for (size_t band = firstBand; band <= lastBand; ++band) {
    for (uint32_t index : bands_[band]) {
      // A patch spanning several bands is added once, in the first band of both.
      const Patch& patch = patches_[index];
      // This must match the constructor's first band, or the patch would never be added.
      const auto patchBand = static_cast<size_t>(std::max(0.0, std::floor(patch.top / kBandInches)));
      if (band != std::max(firstBand, patchBand)) continue;
      AddCoverage(patch,
                  {patch.reflectance[0] - paper_[0], patch.reflectance[1] - paper_[1],
                   patch.reflectance[2] - paper_[2]},
                  yTop, yBottom, xLeft, pitch, count, red, green, blue);
    }
  }
}

std::unique_ptr<DocumentSource> MakeFlatDocument(double reflectance) {
  const auto value = static_cast<float>(std::clamp(reflectance, 0.0, 1.0));
  return std::make_unique<RectangleDocument>(8.27, 11.69, std::array<float, 3>{value, value, value},
                                             std::vector<Patch>{});
}

}  // namespace kvrsim
