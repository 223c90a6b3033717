// An item found on the glass: a rotated rectangle in the pixels of the image
// it was found in. Its own x axis points along (cos a, sin a) with y down, so
// a positive angle is turned clockwise as seen on the image; straightening
// turns it back by the angle.
#pragma once

#include <vector>

namespace kvrdoc {

struct FoundItem {
  double centreX = 0;  // pixels, from the image's left edge
  double centreY = 0;  // pixels, from its top edge
  double width = 0;    // along the item's own x axis, pixels
  double height = 0;
  double angleDegrees = 0;  // within (-45, 45]
};

// The corners of `item` in image pixels: top-left, top-right, bottom-right,
// bottom-left of the item's own frame.
struct Corner {
  double x = 0, y = 0;
};
std::vector<Corner> Corners(const FoundItem& item);

// Sorts items top to bottom, then left to right: items whose centres lie
// within the height of the first item of a row belong to that row.
void SortReadingOrder(std::vector<FoundItem>& items);

// The upright rectangle around all of `items` (angle 0).
FoundItem BoundingArea(const std::vector<FoundItem>& items);

}  // namespace kvrdoc
