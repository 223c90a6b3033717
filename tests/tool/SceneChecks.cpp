/*
 * Turns what a scan reported or wrote into figures that can be held against a known scene.
 * Reported lines become items, each is paired with a laid item by its centre, and the two
 * rectangles are then compared corner by corner through the shared corner helper, which the
 * scene's extent uses too. Written images are judged from their pixels alone, either by
 * correlation with a rendering or by the slant of their text lines. Nothing is kept between calls
 * except in the accumulator of worst figures.
 */
#include "SceneChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdio>

#include "DocumentReaders.h"

namespace kvrscan::testing {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Point {
  double x, y;
};

// Corners top-left, top-right, bottom-right, bottom-left of a rectangle.
std::vector<Point> CornersOf(double cx, double cy, double w, double h, double angleDegrees) {
  // y grows downwards, so a positive angle turns clockwise: at 90 degrees u is (0, 1), v is (-1,
  // 0), and the top-left corner lands at the upper right.
  const double a = angleDegrees * kPi / 180;
  const double ux = std::cos(a), uy = std::sin(a), vx = -uy, vy = ux;
  std::vector<Point> corners;
  for (const auto& [su, sv] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) {
    corners.push_back({cx + su * w / 2 * ux + sv * h / 2 * vx, cy + su * w / 2 * uy + sv * h / 2 * vy});
  }
  return corners;
}

// Measures to the endless line through a and b, not to the segment between them; a and b must
// differ, or the division has no meaning.
double DistanceToLine(Point p, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  return std::abs((p.x - a.x) * dy - (p.y - a.y) * dx) / std::hypot(dx, dy);
}

}  // namespace

std::vector<ReportedItem> ParseItemReports(const std::string& standardError) {
  std::vector<ReportedItem> items;
  for (size_t at = standardError.find("Item "); at != std::string::npos;
       at = standardError.find("Item ", at + 1)) {
    // "Item " in the middle of a line, such as within another message, starts no report.
    if (at > 0 && standardError[at - 1] != '\n') continue;
    const size_t end = standardError.find('\n', at);
    const std::string line = standardError.substr(at, end == std::string::npos ? end : end - at);
    ReportedItem item;
    char file[512] = {};
    // A line counts only if all seven fields convert; the width 511 leaves room for the
    // terminating null in file.
    if (std::sscanf(line.c_str(), "Item %d: %lf x %lf mm at %lf, %lf mm, turned %lf degrees -> %511s",
                    &item.number, &item.widthMm, &item.heightMm, &item.centreXMm, &item.centreYMm,
                    &item.angleDegrees, file) == 7) {
      item.file = file;
      items.push_back(item);
    }
  }
  return items;
}

size_t NearestItem(const kvrsim::scenes::Scene& scene, const ReportedItem& item,
                   const std::vector<bool>& taken) {
  size_t best = scene.items.size();
  // Doubles as the search limit: the strict comparison below shuts out a centre exactly 10 mm away
  // and keeps the first of two equally near items.
  double nearest = 10;
  for (size_t k = 0; k < scene.items.size(); ++k) {
    const double d = std::hypot(scene.items[k].centreXMm - item.centreXMm,
                                scene.items[k].centreYMm - item.centreYMm);
    if (!taken[k] && d < nearest) {
      nearest = d;
      best = k;
    }
  }
  return best;
}

double WorstSideDistanceMm(const ReportedItem& item, const kvrsim::scenes::SceneItem& laid) {
  const auto found = CornersOf(item.centreXMm, item.centreYMm, item.widthMm, item.heightMm,
                               item.angleDegrees);
  const auto truth = CornersOf(laid.centreXMm, laid.centreYMm, laid.widthMm, laid.heightMm,
                               laid.angleDegrees);
  double worst = 0;
  // Both rectangles list their corners in the same order, so equal indices mean the same side. A
  // 100 mm wide item reported 102 mm wide about the same centre gives 0 at top and bottom and 1 at
  // left and right, hence 1.
  for (size_t side = 0; side < 4; ++side) {
    const Point a = truth[side], b = truth[(side + 1) % 4];
    worst = std::max({worst, DistanceToLine(found[side], a, b),
                      DistanceToLine(found[(side + 1) % 4], a, b)});
  }
  return worst;
}

// Same row is decided pair by pair and does not carry over: with heights of 20 and centres at 0, 8
// and 16, neighbours share a row but the outer two do not. It therefore is no strict weak ordering
// for std::sort.
bool InReadingOrder(const ReportedItem& a, const ReportedItem& b) {
  if (std::abs(a.centreYMm - b.centreYMm) < std::min(a.heightMm, b.heightMm) / 2) {
    return a.centreXMm < b.centreXMm;
  }
  return a.centreYMm < b.centreYMm;
}

double CorrelationWithOriginal(const DecodedImage& written, const kvrsim::scenes::RgbImage& original) {
  // Interpolation needs two original pixels each way, and the blocks at least two per side.
  if (written.channels != 3 || written.width < 6 || written.height < 6 || original.width < 2 ||
      original.height < 2) {
    return 0;
  }
  constexpr uint32_t kBlock = 3;
  const uint32_t w = written.width / kBlock, h = written.height / kBlock;
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  const double n = double(w) * h * 3;
  auto resampled = [&](uint32_t x, uint32_t y, int c) {
    // Maps pixel centres to pixel centres: shrinking 300 pixels to 100 puts x = 0 at 1.0, the
    // middle of the first three.
    const double rx = (x + 0.5) * original.width / written.width - 0.5;
    const double ry = (y + 0.5) * original.height / written.height - 0.5;
    // Stopping at width - 2 keeps ix + 1 inside the image; the clamped weights then repeat the
    // edge pixel for positions beyond it.
    const int ix = std::clamp(int(std::floor(rx)), 0, int(original.width) - 2);
    const int iy = std::clamp(int(std::floor(ry)), 0, int(original.height) - 2);
    const double tx = std::clamp(rx - ix, 0.0, 1.0), ty = std::clamp(ry - iy, 0.0, 1.0);
    auto at = [&](int px, int py) {
      return double(original.samples[(size_t(py) * original.width + px) * 3 + c]);
    };
    return (at(ix, iy) * (1 - tx) + at(ix + 1, iy) * tx) * (1 - ty) +
           (at(ix, iy + 1) * (1 - tx) + at(ix + 1, iy + 1) * tx) * ty;
  };
  for (uint32_t by = 0; by < h; ++by) {
    for (uint32_t bx = 0; bx < w; ++bx) {
      for (int c = 0; c < 3; ++c) {
        double u = 0, v = 0;
        for (uint32_t j = 0; j < kBlock; ++j) {
          for (uint32_t i = 0; i < kBlock; ++i) {
            const uint32_t x = bx * kBlock + i, y = by * kBlock + j;
            u += written.samples[(size_t(y) * written.width + x) * 3 + c];
            v += resampled(x, y, c);
          }
        }
        // Sums serve as well as averages, since the common factor 9 cancels in the correlation.
        sx += u;
        sy += v;
        sxx += u * u;
        syy += v * v;
        sxy += u * v;
      }
    }
  }
  const double cov = sxy / n - sx / n * sy / n;
  const double vx = sxx / n - sx / n * sx / n, vy = syy / n - sy / n * sy / n;
  // An image without variation has no correlation; 0 avoids dividing by zero.
  return vx > 0 && vy > 0 ? cov / std::sqrt(vx * vy) : 0;
}

std::vector<double> TextLineAnglesDegrees(const DecodedImage& page) {
  // Ink per row within a strip; lines are the runs of rows with ink, placed
  // at their ink-weighted centre.
  auto lineCentres = [&](uint32_t from, uint32_t to) {
    std::vector<double> ink(page.height, 0);
    for (uint32_t y = 0; y < page.height; ++y) {
      for (uint32_t x = from; x < to; ++x) {
        const uint32_t v = page.samples[(size_t(y) * page.width + x) * page.channels];
        if (v < 160) ink[y] += 255.0 - v;
      }
    }
    const double top = *std::max_element(ink.begin(), ink.end());
    std::vector<double> centres;
    for (uint32_t y = 1; y < page.height;) {
      // The threshold follows the strip's inkiest row; in a blank strip top is 0, so every row is
      // skipped and no centre results.
      if (ink[y] <= 0.1 * top) {
        ++y;
        continue;
      }
      double weight = 0, sum = 0;
      const uint32_t start = y;
      for (; y < page.height && ink[y] > 0.1 * top; ++y) {
        weight += ink[y];
        sum += ink[y] * y;
      }
      // Drops runs at the top or bottom border, where a cut-off line would have a shifted centre.
      if (start > 1 && y < page.height - 1) centres.push_back(sum / weight);
    }
    return centres;
  };
  const uint32_t strip = page.width / 10;
  const uint32_t leftFrom = page.width * 35 / 100, rightFrom = page.width * 55 / 100;
  const std::vector<double> left = lineCentres(leftFrom, leftFrom + strip);
  const std::vector<double> right = lineCentres(rightFrom, rightFrom + strip);
  // Equal strip widths make the distance between starts that between centres: 200 for a page 1000
  // wide, where a drop of 10 rows gives about 2.9 degrees.
  const double apart = double(rightFrom) - leftFrom;
  std::vector<double> angles;
  for (double y : left) {
    // Stays infinite when the right strip has no lines, which the limit below then rejects.
    double best = std::numeric_limits<double>::infinity();
    for (double r : right) {
      if (std::abs(r - y) < std::abs(best - y)) best = r;
    }
    // A line crosses both strips only where its neighbour is farther away.
    if (std::abs(best - y) < apart * std::tan(6 * kPi / 180)) {
      angles.push_back(std::atan2(best - y, apart) * 180 / kPi);
    }
  }
  return angles;
}

Extent ExtentOf(const kvrsim::scenes::Scene& scene) {
  // Starts inside out so that the first corner replaces all four edges; a scene without items
  // returns it unchanged.
  Extent e{1e9, 1e9, -1e9, -1e9};
  for (const auto& item : scene.items) {
    for (const Point& p :
         CornersOf(item.centreXMm, item.centreYMm, item.widthMm, item.heightMm, item.angleDegrees)) {
      e.left = std::min(e.left, p.x);
      e.top = std::min(e.top, p.y);
      e.right = std::max(e.right, p.x);
      e.bottom = std::max(e.bottom, p.y);
    }
  }
  return e;
}

int PdfPageCount(const std::string& path) {
  PdfFacts facts;
  std::string error;
  if (!InspectPdf(path, facts, error)) {
    // Marks the test failed without ending it; the caller goes on with -1, which matches no real
    // page count.
    ADD_FAILURE() << error;
    return -1;
  }
  return facts.pages;
}

// Expects the angle as a magnitude, because a negative one would never exceed the starting 0.
void SceneFigures::Add(double side, double angle, double correlation) {
  worstSideMm = std::max(worstSideMm, side);
  worstAngle = std::max(worstAngle, angle);
  lowestCorrelation = std::min(lowestCorrelation, correlation);
}

}  // namespace kvrscan::testing
