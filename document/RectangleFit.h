// Fitting a rotated rectangle to an item: a coarse one around the pixels of
// its region (the smallest-area rectangle around their convex hull), then
// refined on the full-resolution image by straight lines fitted to where
// each side meets the lid's background.
#pragma once

#include <cstdint>
#include <vector>

#include "FoundItem.h"
#include "Page.h"

namespace kvrdoc {

struct PixelPoint {
  double x = 0, y = 0;
};

// The smallest-area rectangle that holds every point (the rotating-calipers
// search over the edges of their convex hull). Empty for fewer than 3 points.
FoundItem SmallestEnclosingRectangle(std::vector<PixelPoint> points);

// The page's grey plane (the darkest of each pixel's samples, 8 bits, read
// where the edge search looks) and the lid's level in it.
struct GreyPlane {
  const PageImage* page = nullptr;
  double background = 255;  // the lid
  double threshold = 252;   // darker than this is not the lid
};

// Refines `coarse` (in the plane's pixels) by finding each side's edge within
// `searchPixels` of where the coarse rectangle puts it. A side with too few
// edge points (it lies at the image border, or touches another item all
// along) keeps the coarse position.
FoundItem RefineRectangle(const GreyPlane& plane, const FoundItem& coarse, double searchPixels);

}  // namespace kvrdoc
