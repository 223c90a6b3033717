// The built-in test chart: an A4 sheet with rulers, a grey step wedge,
// colour patches, line-pair groups in both directions and a uniform field.
#include <array>
#include <memory>
#include <vector>

#include "RectangleDocument.h"

namespace kvrsim {

namespace {

constexpr double kWidth = 8.27;
constexpr double kHeight = 11.69;
constexpr std::array<float, 3> kPaper = {0.86f, 0.86f, 0.86f};
constexpr std::array<float, 3> kInk = {0.03f, 0.03f, 0.03f};

constexpr std::array<float, 12> kGreySteps = {0.03f, 0.06f, 0.10f, 0.15f, 0.21f, 0.28f,
                                              0.36f, 0.45f, 0.55f, 0.66f, 0.78f, 0.95f};

constexpr std::array<std::array<float, 3>, 8> kColours = {{
    {0.80f, 0.10f, 0.10f},  // red
    {0.10f, 0.70f, 0.15f},  // green
    {0.10f, 0.15f, 0.75f},  // blue
    {0.10f, 0.60f, 0.80f},  // cyan
    {0.80f, 0.15f, 0.60f},  // magenta
    {0.90f, 0.85f, 0.10f},  // yellow
    {0.90f, 0.50f, 0.10f},  // orange
    {0.50f, 0.50f, 0.50f},  // neutral grey
}};

// Line pairs per inch of the resolution groups.
constexpr std::array<double, 6> kLinePairs = {10, 25, 50, 100, 150, 300};

void AddRulers(std::vector<Patch>& patches) {
  // Top ruler: ticks every 0.1 inch across, longer at half and whole inches.
  for (int tenth = 5; tenth <= 78; ++tenth) {
    const double x = tenth / 10.0;
    const double length = tenth % 10 == 0 ? 0.25 : tenth % 5 == 0 ? 0.15 : 0.08;
    patches.push_back({x - 0.005, 0.30, x + 0.005, 0.30 + length, kInk});
  }
  // Left ruler: ticks every 0.1 inch down the page.
  for (int tenth = 7; tenth <= 114; ++tenth) {
    const double y = tenth / 10.0;
    const double length = tenth % 10 == 0 ? 0.25 : tenth % 5 == 0 ? 0.15 : 0.08;
    patches.push_back({0.30, y - 0.005, 0.30 + length, y + 0.005, kInk});
  }
}

void AddWedgeAndColours(std::vector<Patch>& patches) {
  for (size_t i = 0; i < kGreySteps.size(); ++i) {
    const double left = 0.8 + 0.55 * double(i);
    const float v = kGreySteps[i];
    patches.push_back({left, 0.8, left + 0.5, 1.6, {v, v, v}});
  }
  for (size_t i = 0; i < kColours.size(); ++i) {
    const double left = 0.8 + 0.85 * double(i);
    patches.push_back({left, 1.9, left + 0.8, 2.7, kColours[i]});
  }
}

void AddLinePairs(std::vector<Patch>& patches) {
  for (size_t g = 0; g < kLinePairs.size(); ++g) {
    const double left = 0.8 + 1.1 * double(g);
    const double bar = 1.0 / (2 * kLinePairs[g]);
    const int bars = static_cast<int>(0.8 * kLinePairs[g]);
    for (int b = 0; b < bars; ++b) {
      // Vertical bars (horizontal resolution) ...
      const double x = left + 2 * bar * b;
      patches.push_back({x, 3.0, x + bar, 3.8, kInk});
      // ... and horizontal bars (vertical resolution) below them.
      const double y = 4.1 + 2 * bar * b;
      patches.push_back({left, y, left + 0.8, y + bar, kInk});
    }
  }
}

}  // namespace

std::unique_ptr<DocumentSource> MakeTestChart() {
  std::vector<Patch> patches;
  AddRulers(patches);
  AddWedgeAndColours(patches);
  AddLinePairs(patches);
  // A uniform mid-grey field, a black square with a white centre, and a
  // black bar near the bottom edge.
  patches.push_back({0.8, 5.3, 7.4, 7.3, {0.50f, 0.50f, 0.50f}});
  patches.push_back({0.8, 7.6, 2.8, 7.9, kInk});
  patches.push_back({0.8, 7.9, 1.1, 9.3, kInk});
  patches.push_back({1.1, 7.9, 2.5, 9.3, {0.95f, 0.95f, 0.95f}});
  patches.push_back({2.5, 7.9, 2.8, 9.3, kInk});
  patches.push_back({0.8, 9.3, 2.8, 9.6, kInk});
  patches.push_back({0.8, 10.9, 7.8, 11.1, kInk});
  return std::make_unique<RectangleDocument>(kWidth, kHeight, kPaper, std::move(patches));
}

}  // namespace kvrsim
