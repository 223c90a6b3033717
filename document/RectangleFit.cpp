/*
 * Fits a rotated rectangle in two stages. SmallestEnclosingRectangle takes the convex hull of the
 * points and tries each hull edge as a side direction, keeping the smallest area. RefineRectangle
 * then walks short search lines across each side of such a rectangle, from the lid inwards:
 * FindEdge gives one edge point per line, FitSide a straight line per side. The four directions
 * are averaged into one angle, the sides are placed along it and cut at the image border, and
 * Normalised brings the result into the common angle range.
 */
#include "RectangleFit.h"

#include "PagePlanes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kvrdoc {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Twice the signed area of the triangle o, a, b: positive when the path turns from the x axis
// towards the y axis, zero when the three lie on one line. For (0,0), (1,0), (0,1) it is 1.
double Cross(const PixelPoint& o, const PixelPoint& a, const PixelPoint& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Andrew's monotone chain; the hull counter-clockwise without repeats.
std::vector<PixelPoint> ConvexHull(std::vector<PixelPoint> points) {
  // The chain needs the points by x, then y; sorting also puts equal points side by side, where
  // unique can drop them.
  std::sort(points.begin(), points.end(), [](const PixelPoint& a, const PixelPoint& b) {
    return a.x < b.x || (a.x == b.x && a.y < b.y);
  });
  points.erase(std::unique(points.begin(), points.end(),
                           [](const PixelPoint& a, const PixelPoint& b) {
                             return a.x == b.x && a.y == b.y;
                           }),
               points.end());
  if (points.size() < 3) return points;
  std::vector<PixelPoint> hull(points.size() * 2);
  size_t k = 0;
  for (const PixelPoint& p : points) {
    while (k >= 2 && Cross(hull[k - 2], hull[k - 1], p) <= 0) --k;
    // Points that made a turn of zero or less were popped just before, so points along a straight
    // edge do not stay in the hull.
    hull[k++] = p;
  }
  // The way back starts at the last point but one, as the last is already in the hull. `lower`
  // keeps the first chain from being popped.
  for (size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
    while (k >= lower && Cross(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
    hull[k++] = points[i];
  }
  // The way back ends on the starting point, which is dropped here. Points all on one line leave
  // just two.
  hull.resize(k - 1);
  return hull;
}

// Brings the rectangle's angle into (-45, 45] by turning its frame a quarter.
FoundItem Normalised(FoundItem item) {
  // The centre stays, only the names of the sides change: 60 degrees at 40 by 20 becomes -30
  // degrees at 20 by 40.
  while (item.angleDegrees > 45) {
    item.angleDegrees -= 90;
    std::swap(item.width, item.height);
  }
  while (item.angleDegrees <= -45) {
    item.angleDegrees += 90;
    std::swap(item.width, item.height);
  }
  return item;
}

// The plane's value at a point (pixel centres at +0.5), bilinear; NaN outside.
double Sample(const GreyPlane& plane, double x, double y) {
  const PageImage& page = *plane.page;
  const uint32_t width = page.description.width, height = page.description.height;
  const double fx = x - 0.5, fy = y - 0.5;
  if (width < 2 || height < 2 || fx < 0 || fy < 0 || fx > width - 1 || fy > height - 1) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  // Held at width - 2 so that the right neighbour exists: on the last pixel centre tx becomes 1
  // and that neighbour counts fully.
  const auto ix = std::min(static_cast<uint32_t>(fx), width - 2);
  const auto iy = std::min(static_cast<uint32_t>(fy), height - 2);
  const double tx = fx - ix, ty = fy - iy;
  const double top = DarkestAt(page, ix, iy) + (DarkestAt(page, ix + 1, iy) - DarkestAt(page, ix, iy)) * tx;
  const double bottom =
      DarkestAt(page, ix, iy + 1) + (DarkestAt(page, ix + 1, iy + 1) - DarkestAt(page, ix, iy + 1)) * tx;
  return top + (bottom - top) * ty;
}

struct Vec {
  double x = 0, y = 0;
};
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }

// Where the lid ends along one search line from outside (s = +range) in:
// the half-way crossing between the lid and the darkest value just inside.
// False when the line does not start on the lid or meets no edge.
bool FindEdge(const GreyPlane& plane, Vec q, Vec n, double range, double step, double insideSpan,
              double& edge) {
  // Both ends are included: a range of 20 at step 0.5 gives 81 samples.
  const int count = static_cast<int>(2 * range / step) + 1;
  double profile[512];
  if (count > 512) return false;
  for (int i = 0; i < count; ++i) {
    const double s = range - i * step;
    profile[i] = Sample(plane, q.x + s * n.x, q.y + s * n.y);
    // One sample outside the image gives up the whole line, so a side close to the border collects
    // few or no points.
    if (std::isnan(profile[i])) return false;
  }
  constexpr int kOuter = 3;
  double lid = 0;
  for (int i = 0; i < kOuter; ++i) {
    // The outermost three samples must all be lid; their mean is the lid level for this line,
    // which follows uneven lighting better than one value for the page.
    if (profile[i] < plane.threshold) return false;
    lid += profile[i] / kOuter;
  }
  int first = -1;
  for (int i = kOuter; i < count; ++i) {
    if (profile[i] < plane.threshold) {
      first = i;
      break;
    }
  }
  if (first < 0) return false;
  // With a span of 4 and step 0.5 this looks at up to 9 samples from the first dark one, so darker
  // print deeper inside the item does not shift the level.
  const int spanEnd = std::min(count, first + static_cast<int>(insideSpan / step) + 1);
  double darkest = profile[first];
  for (int i = first; i < spanEnd; ++i) darkest = std::min(darkest, profile[i]);
  const double level = (lid + darkest) / 2;
  for (int i = kOuter; i < spanEnd; ++i) {
    if (profile[i] < level) {
      const double before = profile[i - 1];
      // Interpolates between the two samples around the level. With lid 250 and darkest 50 the
      // level is 150; samples 200 and 100 give fraction 0.5, and at i = 30, range 20, step 0.5 the
      // edge is 20 - 29.5 * 0.5 = 5.25.
      const double fraction = (before - level) / std::max(before - profile[i], 1e-9);
      edge = range - (i - 1 + fraction) * step;
      return true;
    }
  }
  return false;
}

struct SideFit {
  bool valid = false;
  double angle = 0;     // of the side's direction, radians
  std::vector<Vec> points;  // inliers
};

// A straight line through the points (total least squares), dropping those
// far from it; the line's direction is kept near `near` (radians, mod pi).
SideFit FitSide(std::vector<Vec> points, double near, size_t minimum) {
  SideFit fit;
  // Each round fits, measures and drops outliers; it ends early once nothing is dropped or too few
  // points remain.
  for (int round = 0; round < 3 && points.size() >= minimum; ++round) {
    Vec mean;
    for (const Vec& p : points) {
      mean.x += p.x / points.size();
      mean.y += p.y / points.size();
    }
    double sxx = 0, sxy = 0, syy = 0;
    for (const Vec& p : points) {
      sxx += (p.x - mean.x) * (p.x - mean.x);
      sxy += (p.x - mean.x) * (p.y - mean.y);
      syy += (p.y - mean.y) * (p.y - mean.y);
    }
    // The direction of greatest spread, which works for upright sides too: with sxx = sxy = 0 it
    // gives 90 degrees. A line has no sense of direction, so half turns are then added or taken to
    // come near `near`.
    double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
    while (angle - near > kPi / 2) angle -= kPi;
    while (angle - near < -kPi / 2) angle += kPi;
    const Vec normal{-std::sin(angle), std::cos(angle)};
    std::vector<double> residuals;
    for (const Vec& p : points) residuals.push_back(std::abs(Dot({p.x - mean.x, p.y - mean.y}, normal)));
    std::vector<double> sorted = residuals;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    // 1.4826 times the median residual estimates the standard deviation without being pulled by
    // outliers. A median of 0.5 allows 2.22 pixels; the floor of 0.75 keeps good points when
    // nearly all lie on the line.
    const double limit = std::max(0.75, 3 * 1.4826 * sorted[sorted.size() / 2]);
    std::vector<Vec> kept;
    for (size_t i = 0; i < points.size(); ++i) {
      if (residuals[i] <= limit) kept.push_back(points[i]);
    }
    fit.angle = angle;
    fit.valid = kept.size() >= minimum;
    const bool settled = kept.size() == points.size();
    points = std::move(kept);
    fit.points = points;
    if (settled) break;
  }
  fit.valid = fit.valid && fit.points.size() >= minimum;
  return fit;
}

}  // namespace

FoundItem SmallestEnclosingRectangle(std::vector<PixelPoint> points) {
  const std::vector<PixelPoint> hull = ConvexHull(std::move(points));
  if (hull.size() < 3) return {};
  double bestArea = std::numeric_limits<double>::infinity();
  FoundItem best;
  // The smallest enclosing rectangle has a side along a hull edge, so no other directions need
  // trying.
  for (size_t i = 0; i < hull.size(); ++i) {
    const PixelPoint& a = hull[i];
    const PixelPoint& b = hull[(i + 1) % hull.size()];
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    if (length <= 0) continue;
    const Vec e{(b.x - a.x) / length, (b.y - a.y) / length};
    const Vec n{-e.y, e.x};
    double minE = std::numeric_limits<double>::infinity(), maxE = -minE, minN = minE, maxN = -minE;
    // Projecting the hull on the edge direction e and its normal n gives the rectangle's extent in
    // that frame.
    for (const PixelPoint& p : hull) {
      const double pe = p.x * e.x + p.y * e.y, pn = p.x * n.x + p.y * n.y;
      minE = std::min(minE, pe);
      maxE = std::max(maxE, pe);
      minN = std::min(minN, pn);
      maxN = std::max(maxN, pn);
    }
    const double area = (maxE - minE) * (maxN - minN);
    if (area < bestArea) {
      bestArea = area;
      const double ce = (minE + maxE) / 2, cn = (minN + maxN) / 2;
      // The centre is found in the e, n frame and turned back into x and y; width runs along e.
      best = FoundItem{ce * e.x + cn * n.x, ce * e.y + cn * n.y, maxE - minE, maxN - minN,
                       std::atan2(e.y, e.x) * 180 / kPi};
    }
  }
  return Normalised(best);
}

FoundItem RefineRectangle(const GreyPlane& plane, const FoundItem& coarse, double searchPixels) {
  const double a = coarse.angleDegrees * kPi / 180;
  // u runs along the item's width and v along its height; as y grows downwards, v points down at
  // angle 0 and the top side faces -v.
  const Vec u{std::cos(a), std::sin(a)}, v{-u.y, u.x};
  const Vec centre{coarse.centreX, coarse.centreY};
  const double hw = coarse.width / 2, hh = coarse.height / 2;
  // Sides in the order top, right, bottom, left: outward normal, direction
  // along the side, distance of the side from the centre, half its length.
  struct Side {
    Vec normal, along;
    double distance, half;
  };
  const Side sides[4] = {{{-v.x, -v.y}, u, hh, hw},
                         {u, v, hw, hh},
                         {v, u, hh, hw},
                         {{-u.x, -u.y}, v, hw, hh}};
  const double step = 0.5;
  // How far inside the first dark sample the darkest value of the edge is sought:
  // the blurred step of a photo, or the shadow line along a paper edge.
  constexpr double kInsideSpan = 4;
  const double range = std::min(searchPixels, 250.0);
  SideFit fits[4];
  double weightSum = 0, angleSum = 0;
  for (int k = 0; k < 4; ++k) {
    const Side& side = sides[k];
    const Vec base{centre.x + side.normal.x * side.distance, centre.y + side.normal.y * side.distance};
    // About one search line per pixel over the middle 90 percent of the side: 200 pixels give 180
    // lines.
    const int samples = std::clamp(static_cast<int>(side.half * 2 * 0.9), 8, 300);
    std::vector<Vec> points;
    for (int i = 0; i < samples; ++i) {
      // Spreads the lines evenly about the side's middle and leaves out the corners, where the
      // neighbouring side would disturb the edge.
      const double t = side.half * 0.9 * (2.0 * (i + 0.5) / samples - 1);
      const Vec q{base.x + side.along.x * t, base.y + side.along.y * t};
      double s = 0;
      if (FindEdge(plane, q, side.normal, range, step, kInsideSpan, s)) {
        points.push_back({q.x + side.normal.x * s, q.y + side.normal.y * s});
      }
    }
    const double near = std::atan2(side.along.y, side.along.x);
    // A quarter of the lines must agree, and at least 8: 180 lines need 45.
    const size_t minimum = std::max<size_t>(8, static_cast<size_t>(samples / 4));
    fits[k] = FitSide(std::move(points), near, minimum);
    if (!fits[k].valid) continue;
    // The side's direction as the angle of the item's x axis.
    double asX = fits[k].angle - (k % 2 == 1 ? kPi / 2 : 0);
    while (asX - a > kPi / 4) asX -= kPi / 2;
    while (asX - a < -kPi / 4) asX += kPi / 2;
    // Sides with more inliers steer the common angle more.
    const double weight = static_cast<double>(fits[k].points.size());
    angleSum += weight * asX;
    weightSum += weight;
  }
  if (weightSum == 0) return coarse;
  const double angle = angleSum / weightSum;
  const Vec u2{std::cos(angle), std::sin(angle)}, v2{-u2.y, u2.x};
  const Vec normals[4] = {{-v2.x, -v2.y}, u2, v2, {-u2.x, -u2.y}};
  double offsets[4];
  for (int k = 0; k < 4; ++k) {
    const Side& side = sides[k];
    const Vec coarsePoint{centre.x + side.normal.x * side.distance,
                          centre.y + side.normal.y * side.distance};
    // Offsets are signed distances from the image origin along the new normals. The middle of the
    // coarse side serves as its point, so a side without a fit turns about its middle.
    const double coarseOffset = Dot(coarsePoint, normals[k]);
    offsets[k] = coarseOffset;
    if (!fits[k].valid) continue;
    double sum = 0;
    for (const Vec& p : fits[k].points) sum += Dot(p, normals[k]);
    const double fitted = sum / fits[k].points.size();
    // A fit more than twice the search range away is not believed, and the coarse offset stays.
    if (std::abs(fitted - coarseOffset) <= 2 * range) offsets[k] = fitted;
  }
  // No side reaches beyond the image: an item at the glass edge, or larger
  // than the scan, ends where the image does.
  for (int k = 0; k < 4; ++k) {
    double border = -std::numeric_limits<double>::infinity();
    const double w = plane.page->description.width, h = plane.page->description.height;
    for (const Vec corner : {Vec{0, 0}, Vec{w, 0}, Vec{w, h}, Vec{0, h}}) {
      // The farthest image corner along the normal is the limit: at angle 0 that is w for the
      // right side and 0 for the left.
      border = std::max(border, Dot(corner, normals[k]));
    }
    offsets[k] = std::min(offsets[k], border);
  }
  // offsets: top = -(v2 . top edge), right = u2 . right edge, ...
  const double alongV = (offsets[2] - offsets[0]) / 2;
  // Opposite normals give opposite signs: at angle 0 an item from x = 10 to 110 has right 110 and
  // left -10, so its centre is at 60 and its width is the sum, 100.
  const double alongU = (offsets[1] - offsets[3]) / 2;
  FoundItem refined;
  refined.width = offsets[1] + offsets[3];
  refined.height = offsets[0] + offsets[2];
  refined.centreX = u2.x * alongU + v2.x * alongV;
  refined.centreY = u2.y * alongU + v2.y * alongV;
  refined.angleDegrees = angle * 180 / kPi;
  // Written as a negation so that NaN falls back to the coarse rectangle too.
  if (!(refined.width > 0 && refined.height > 0)) return coarse;
  return Normalised(refined);
}

}  // namespace kvrdoc
