/*
 * Works out the geometry of rotated rectangles: their corners, their reading order and the upright
 * rectangle around them. Corners is the base of the other two, so an item's tilt counts towards
 * its row and towards the area.
 */
#include "FoundItem.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kvrdoc {

std::vector<Corner> Corners(const FoundItem& item) {
  const double a = item.angleDegrees * std::acos(-1.0) / 180;
  const double ux = std::cos(a), uy = std::sin(a);  // the item's x axis
  const double vx = -uy, vy = ux;                   // its y axis
  const double hw = item.width / 2, hh = item.height / 2;
  std::vector<Corner> corners;
  // Signs along the item's x and y axes. Centre (10, 10), 4 by 2 at angle 0, gives (8, 9), (12,
  // 9), (12, 11), (8, 11).
  for (const auto& [su, sv] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) {
    corners.push_back({item.centreX + su * hw * ux + sv * hh * vx,
                       item.centreY + su * hw * uy + sv * hh * vy});
  }
  return corners;
}

void SortReadingOrder(std::vector<FoundItem>& items) {
  std::sort(items.begin(), items.end(),
            [](const FoundItem& a, const FoundItem& b) { return a.centreY < b.centreY; });
  auto bottom = [](const FoundItem& item) {
    double lowest = -std::numeric_limits<double>::infinity();
    for (const Corner& c : Corners(item)) lowest = std::max(lowest, c.y);
    return lowest;
  };
  size_t rowStart = 0;
  while (rowStart < items.size()) {
    // The first item's lowest corner fixes the row's limit; later members do not extend it. With a
    // limit of 70, a centre at 65 joins the row and one at 80 starts the next.
    const double rowBottom = bottom(items[rowStart]);
    size_t rowEnd = rowStart + 1;
    while (rowEnd < items.size() && items[rowEnd].centreY < rowBottom) ++rowEnd;
    std::sort(items.begin() + static_cast<long>(rowStart), items.begin() + static_cast<long>(rowEnd),
              [](const FoundItem& a, const FoundItem& b) { return a.centreX < b.centreX; });
    rowStart = rowEnd;
  }
}

FoundItem BoundingArea(const std::vector<FoundItem>& items) {
  double left = std::numeric_limits<double>::infinity(), top = left;
  double right = -left, bottom = -left;
  for (const FoundItem& item : items) {
    for (const Corner& c : Corners(item)) {
      left = std::min(left, c.x);
      right = std::max(right, c.x);
      top = std::min(top, c.y);
      bottom = std::max(bottom, c.y);
    }
  }
  // Without items the limits are still infinite and their sums would be NaN, so an all-zero item
  // is returned.
  if (items.empty()) return {};
  return FoundItem{(left + right) / 2, (top + bottom) / 2, right - left, bottom - top, 0};
}

}  // namespace kvrdoc
