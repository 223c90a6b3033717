// What the glass-item tests measure: the items kvrscan reports on standard
// error, how far they lie from the items laid down, and how well a written
// item matches the item rendered on its own; the slant of text lines.
#pragma once

#include <string>
#include <vector>

#include "GlassScene.h"
#include "ImageReaders.h"

namespace kvrscan::testing {

// One "Item N: W x H mm at X, Y mm, turned A degrees -> FILE" line.
struct ReportedItem {
  int number = 0;
  double widthMm = 0, heightMm = 0, centreXMm = 0, centreYMm = 0, angleDegrees = 0;
  std::string file;
};
std::vector<ReportedItem> ParseItemReports(const std::string& standardError);

// The item laid down whose centre is nearest, among those not yet `taken`;
// scene.items.size() when none is within 10 mm.
size_t NearestItem(const kvrsim::scenes::Scene& scene, const ReportedItem& item,
                   const std::vector<bool>& taken);

// The largest distance of a corner of `item` from the line of the matching
// side of `laid` (top, right, bottom, left in the item's own frame).
double WorstSideDistanceMm(const ReportedItem& item, const kvrsim::scenes::SceneItem& laid);

// Whether `b` follows `a` top to bottom, then left to right (same row: their
// centres are less than half the lower height apart vertically).
bool InReadingOrder(const ReportedItem& a, const ReportedItem& b);

// Pearson correlation of all samples of `written` (8-bit RGB) and `original`,
// the original resampled to the written size, both then averaged over 3 x 3
// blocks (the 300 dpi items at 100 dpi, so that the scanner's own blur of
// fine print does not count, a misplaced crop or turn does).
double CorrelationWithOriginal(const DecodedImage& written, const kvrsim::scenes::RgbImage& original);

// The slant (degrees, clockwise positive) of each text line that crosses
// both of two vertical strips of `page` (at 40 and 60 % of its width).
std::vector<double> TextLineAnglesDegrees(const DecodedImage& page);

// The upright area around every item of `scene`, in mm.
struct Extent {
  double left = 0, top = 0, right = 0, bottom = 0;
};
Extent ExtentOf(const kvrsim::scenes::Scene& scene);

int PdfPageCount(const std::string& path);

// The worst figures over a scene's items.
struct SceneFigures {
  double worstSideMm = 0, worstAngle = 0, lowestCorrelation = 1;
  void Add(double side, double angle, double correlation);
};

}  // namespace kvrscan::testing
