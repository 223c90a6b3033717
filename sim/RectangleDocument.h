// A document made of axis-aligned, non-overlapping rectangles of uniform
// colour on a paper background; area sampling is exact.
#pragma once

#include <array>
#include <vector>

#include "VirtualScanner.h"

namespace kvrsim {

struct Patch {
  double left, top, right, bottom;  // inches from the document's top-left corner
  std::array<float, 3> reflectance;
};

class RectangleDocument : public DocumentSource {
 public:
  RectangleDocument(double widthInches, double heightInches, std::array<float, 3> paper,
                    std::vector<Patch> patches);

  double WidthInches() const override { return width_; }
  double HeightInches() const override { return height_; }
  double Reflectance(double xInches, double yInches, int channel) const override;
  void AreaRow(double yTop, double yBottom, double xLeft, double pitch, uint32_t count,
               float* red, float* green, float* blue) const override;

  const std::vector<Patch>& Patches() const { return patches_; }

 private:
  static constexpr double kBandInches = 0.05;
  double width_;
  double height_;
  std::array<float, 3> paper_;
  std::vector<Patch> patches_;
  std::vector<std::vector<uint32_t>> bands_;  // patches overlapping each horizontal band

  void AddCoverage(const Patch& area, const std::array<float, 3>& delta, double yTop,
                   double yBottom, double xLeft, double pitch, uint32_t count, float* red,
                   float* green, float* blue) const;
};

}  // namespace kvrsim
