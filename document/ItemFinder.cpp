#include "ItemFinder.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "LeptonicaPix.h"
#include "PagePlanes.h"
#include "RectangleFit.h"
#include "TextSkew.h"

namespace kvrdoc {
namespace {

constexpr double kMmPerInch = 25.4;
constexpr double kWorkingDpi = 100;
// The share of its enclosing rectangle that a region of one item fills at least.
constexpr double kFilledShare = 0.95;

struct LidLevel {
  double background = 255;
  double threshold = 252;
};

// The lowest level at which the white lid can be seen (8 bits).
constexpr int kLowestLid = 250;

// The lid is the brightest value that a share of the scan holds; what is
// darker than it by more than its noise (at least 3 levels) is not the lid.
LidLevel EstimateLid(const std::array<uint64_t, 256>& histogram) {
  uint64_t total = 0;
  for (uint64_t count : histogram) total += count;
  LidLevel lid;
  if (total == 0) return lid;
  int brightest = 255;
  while (brightest > 0 && histogram[brightest] * 1000 < total) --brightest;
  // The lid is white: when nothing near white is seen, items cover the glass
  // and its level is taken as full scale.
  if (brightest < kLowestLid) {
    lid.background = 255;
    lid.threshold = 252;
    return lid;
  }
  int peak = brightest;
  for (int v = brightest; v >= std::max(0, brightest - 10); --v) {
    if (histogram[v] > histogram[peak]) peak = v;
  }
  int flank = peak;
  while (flank > 0 && histogram[flank] * 4 > histogram[peak]) --flank;
  const double sigma = (peak - flank) / 1.67;
  lid.background = peak;
  lid.threshold = peak - std::max(3.0, 4 * sigma);
  return lid;
}

// The darkest samples' histogram over every third pixel of every third row.
std::array<uint64_t, 256> Histogram(const PageImage& page) {
  std::array<uint64_t, 256> histogram{};
  for (uint32_t y = 0; y < page.description.height; y += 3) {
    for (uint32_t x = 0; x < page.description.width; x += 3) ++histogram[DarkestAt(page, x, y)];
  }
  return histogram;
}

int OddPixels(double mm, double mmPerPixel) {
  const int pixels = std::max(1, static_cast<int>(std::lround(mm / mmPerPixel)));
  return pixels | 1;
}

// Every pixel the lid does not reach: the regions of the non-item pixels that
// are not the lid's (the largest one touching the border, and any touching
// the border at least half as large) become part of the items they lie in.
// A region touching the border may be an item's interior when the item lies
// at the glass edge, so touching the border alone does not make it lid.
PixPtr FillAllButLid(PIX* mask) {
  PixPtr inverted(pixInvert(nullptr, mask));
  PIXA* parts = nullptr;
  BoxaPtr boxes(pixConnComp(inverted.get(), &parts, 4));
  PixaPtr partsOwner(parts);
  PixPtr filled(pixCreateTemplate(mask));
  pixSetAll(filled.get());
  if (!boxes || !parts) return filled;
  const l_int32 w = pixGetWidth(mask), h = pixGetHeight(mask);
  const l_int32 n = boxaGetCount(boxes.get());
  std::vector<l_int32> areas(n, 0);
  std::vector<bool> touches(n, false);
  l_int32 largest = 0;
  for (l_int32 i = 0; i < n; ++i) {
    l_int32 x, y, bw, bh;
    boxaGetBoxGeometry(boxes.get(), i, &x, &y, &bw, &bh);
    touches[i] = x == 0 || y == 0 || x + bw == w || y + bh == h;
    if (!touches[i]) continue;
    PixPtr part(pixaGetPix(parts, i, L_CLONE));
    pixCountPixels(part.get(), &areas[i], nullptr);
    largest = std::max(largest, areas[i]);
  }
  for (l_int32 i = 0; i < n; ++i) {
    if (!touches[i] || areas[i] * 2 < largest) continue;
    l_int32 x, y, bw, bh;
    boxaGetBoxGeometry(boxes.get(), i, &x, &y, &bw, &bh);
    PixPtr part(pixaGetPix(parts, i, L_CLONE));
    pixRasterop(filled.get(), x, y, bw, bh, PIX_NOT(PIX_SRC) & PIX_DST, part.get(), 0, 0);
  }
  return filled;
}

// The pixels of `region` on its boundary, as the corners of those pixels, in
// full-resolution pixels (`factor` per working pixel, region at `x0`, `y0`).
std::vector<PixelPoint> OutlineCorners(PIX* region, l_int32 x0, l_int32 y0, double factor) {
  PixPtr boundary(pixExtractBoundary(region, 1));
  std::vector<PixelPoint> points;
  if (!boundary) return points;
  const l_int32 w = pixGetWidth(boundary.get()), h = pixGetHeight(boundary.get());
  const l_int32 wpl = pixGetWpl(boundary.get());
  const l_uint32* data = pixGetData(boundary.get());
  for (l_int32 y = 0; y < h; ++y) {
    const l_uint32* line = data + static_cast<size_t>(y) * wpl;
    for (l_int32 x = 0; x < w; ++x) {
      if (!GET_DATA_BIT(line, x)) continue;
      for (int corner = 0; corner < 4; ++corner) {
        points.push_back({(x0 + x + (corner & 1)) * factor, (y0 + y + (corner >> 1)) * factor});
      }
    }
  }
  return points;
}

// The cores of a union of touching items: the parts of its distance function
// above a height t that still rise a further `depthPixels` above it, for the
// t that gives the most of them. One core for a single item (a convex shape
// never splits).
PixPtr ItemCores(PIX* component, double mmPerPixel, double& height) {
  PixPtr distance(pixDistanceFunction(component, 4, 8, L_BOUNDARY_BG));
  if (!distance) return nullptr;
  const l_int32 depthPixels = std::max(2, static_cast<int>(std::lround(4 / mmPerPixel)));
  const l_int32 stepPixels = std::max(1, static_cast<int>(std::lround(1.5 / mmPerPixel)));
  l_uint32 highest = 0;
  pixGetMaxValueInRect(distance.get(), nullptr, &highest, nullptr, nullptr);
  PixPtr best;
  l_int32 bestCount = 1;
  for (l_int32 t = stepPixels; t + depthPixels <= static_cast<l_int32>(highest) && t < 254;
       t += stepPixels) {
    // pixThresholdToBinary marks what lies below: its inverse lies above.
    PixPtr above(pixThresholdToBinary(distance.get(), t + 1));
    PixPtr deep(pixThresholdToBinary(distance.get(), std::min(255, t + depthPixels + 1)));
    if (!above || !deep) break;
    pixInvert(above.get(), above.get());
    pixInvert(deep.get(), deep.get());
    PixPtr cores(pixSeedfillBinary(nullptr, deep.get(), above.get(), 8));
    l_int32 count = 0;
    if (!cores || pixCountConnComp(cores.get(), 8, &count) != 0) break;
    if (count > bestCount) {
      bestCount = count;
      best = std::move(cores);
      height = t;
    }
  }
  return best;
}

// The pixels of `region`'s outline: their centres, in the region's pixels.
std::vector<PixelPoint> OutlineCentres(PIX* region) {
  PixPtr boundary(pixExtractBoundary(region, 1));
  std::vector<PixelPoint> points;
  if (!boundary) return points;
  const l_int32 w = pixGetWidth(boundary.get()), h = pixGetHeight(boundary.get());
  const l_int32 wpl = pixGetWpl(boundary.get());
  const l_uint32* data = pixGetData(boundary.get());
  for (l_int32 y = 0; y < h; ++y) {
    const l_uint32* line = data + static_cast<size_t>(y) * wpl;
    for (l_int32 x = 0; x < w; ++x) {
      if (GET_DATA_BIT(line, x)) points.push_back({x + 0.5, y + 0.5});
    }
  }
  return points;
}

// The rectangle of one of several touching items from the outline points
// that lie nearest its core: the angle near the core's at which the points'
// projections are sharpest, then along each of the four directions the
// outermost position that a good stretch of outline shares (a side; the
// bumps where items meet are not). A side without one keeps the core's
// rectangle grown by `grow`.
FoundItem RectangleFromSides(const std::vector<PixelPoint>& points, const FoundItem& core,
                             double grow) {
  constexpr double kPi = 3.14159265358979323846;
  FoundItem item = core;
  item.width += 2 * grow;
  item.height += 2 * grow;
  if (points.size() < 16) return item;
  auto project = [&](double angle, bool alongX, std::vector<int>& bins, double& origin) {
    const double c = std::cos(angle), s = std::sin(angle);
    double lowest = 1e300, highest = -1e300;
    std::vector<double> values;
    values.reserve(points.size());
    for (const PixelPoint& p : points) {
      const double value = alongX ? p.x * c + p.y * s : -p.x * s + p.y * c;
      values.push_back(value);
      lowest = std::min(lowest, value);
      highest = std::max(highest, value);
    }
    origin = std::floor(lowest);
    bins.assign(static_cast<size_t>(highest - origin) + 2, 0);
    for (double value : values) ++bins[static_cast<size_t>(value - origin)];
  };
  const double start = core.angleDegrees * kPi / 180;
  double bestAngle = start, bestScore = -1;
  std::vector<int> bins;
  double origin = 0;
  for (double delta = -3; delta <= 3.001; delta += 0.2) {
    const double angle = start + delta * kPi / 180;
    double score = 0;
    for (bool alongX : {true, false}) {
      project(angle, alongX, bins, origin);
      for (int count : bins) score += double(count) * count;
    }
    if (score > bestScore) {
      bestScore = score;
      bestAngle = angle;
    }
  }
  // Positions of the four sides along the item's axes (pixel edges, so half a
  // pixel beyond the outline pixels' centres).
  double lowX, highX, lowY, highY;
  {
    const double c = std::cos(start), s = std::sin(start);
    const double cx = core.centreX * c + core.centreY * s, cy = -core.centreX * s + core.centreY * c;
    lowX = cx - item.width / 2;
    highX = cx + item.width / 2;
    lowY = cy - item.height / 2;
    highY = cy + item.height / 2;
  }
  for (bool alongX : {true, false}) {
    project(bestAngle, alongX, bins, origin);
    const double sideLength = alongX ? item.height : item.width;
    const int needed = std::max(8, static_cast<int>(0.25 * sideLength));
    auto strong = [&](size_t i) {
      int sum = bins[i];
      if (i > 0) sum += bins[i - 1];
      if (i + 1 < bins.size()) sum += bins[i + 1];
      return sum >= needed;
    };
    for (size_t i = bins.size(); i-- > 0;) {
      if (strong(i)) {
        (alongX ? highX : highY) = origin + i + 1;
        break;
      }
    }
    for (size_t i = 0; i < bins.size(); ++i) {
      if (strong(i)) {
        (alongX ? lowX : lowY) = origin + i;
        break;
      }
    }
  }
  const double c = std::cos(bestAngle), s = std::sin(bestAngle);
  const double mx = (lowX + highX) / 2, my = (lowY + highY) / 2;
  item.centreX = mx * c - my * s;
  item.centreY = mx * s + my * c;
  item.width = highX - lowX;
  item.height = highY - lowY;
  item.angleDegrees = bestAngle * 180 / kPi;
  return item;
}

// The rectangles of the touching items of `component`, one per core, in the
// component's pixels. Each outline pixel belongs to the nearest core.
std::vector<FoundItem> SplitAtCores(PIX* component, PIX* cores, double grow) {
  std::vector<FoundItem> rectangles;
  PIXA* parts = nullptr;
  BoxaPtr boxes(pixConnComp(cores, &parts, 8));
  PixaPtr partsOwner(parts);
  if (!boxes || !parts) return rectangles;
  const l_int32 n = std::min<l_int32>(boxaGetCount(boxes.get()), 254);
  PixPtr labels(pixCreate(pixGetWidth(component), pixGetHeight(component), 8));
  std::vector<FoundItem> coreRectangles;
  for (l_int32 i = 0; i < n; ++i) {
    l_int32 x, y, bw, bh;
    boxaGetBoxGeometry(boxes.get(), i, &x, &y, &bw, &bh);
    PixPtr part(pixaGetPix(parts, i, L_CLONE));
    PixPtr value(pixConvert1To8(nullptr, part.get(), 0, static_cast<l_uint8>(i + 1)));
    pixRasterop(labels.get(), x, y, bw, bh, PIX_SRC | PIX_DST, value.get(), 0, 0);
    coreRectangles.push_back(SmallestEnclosingRectangle(OutlineCorners(part.get(), x, y, 1)));
  }
  PixPtr spread(pixSeedspread(labels.get(), 4));
  if (!spread) return rectangles;
  std::vector<std::vector<PixelPoint>> outlines(n);
  for (const PixelPoint& p : OutlineCentres(component)) {
    l_uint32 label = 0;
    pixGetPixel(spread.get(), static_cast<l_int32>(p.x), static_cast<l_int32>(p.y), &label);
    if (label >= 1 && label <= static_cast<l_uint32>(n)) outlines[label - 1].push_back(p);
  }
  for (l_int32 i = 0; i < n; ++i) {
    rectangles.push_back(RectangleFromSides(outlines[i], coreRectangles[i], grow));
  }
  return rectangles;
}

// A page of text whose paper is as white as the lid shows no edge: its text
// is the item. The ink, closed by 6 mm into one block, turned by the text
// lines' angle; nothing when no block of text lines is there.
FoundItem TextBlock(const PageImage& page, PIX* grey, const LidLevel& lid, uint32_t factor,
                    double mmPerPixel) {
  constexpr int kInkBelowLid = 60;
  FoundItem none;
  const TextSkew skew = FindTextSkew(page);
  if (!skew.found) return none;
  PixPtr ink(pixThresholdToBinary(grey, std::max(1, static_cast<int>(lid.background) - kInkBelowLid)));
  if (!ink) return none;
  const int size = OddPixels(6.0, mmPerPixel);
  PixPtr block(pixCloseSafeBrick(nullptr, ink.get(), size, size));
  PIXA* parts = nullptr;
  BoxaPtr boxes(pixConnComp(block.get(), &parts, 8));
  PixaPtr partsOwner(parts);
  if (!boxes || !parts) return none;
  l_int32 best = -1, bestArea = 0;
  for (l_int32 i = 0; i < boxaGetCount(boxes.get()); ++i) {
    l_int32 x, y, w, h;
    boxaGetBoxGeometry(boxes.get(), i, &x, &y, &w, &h);
    if (std::min(w, h) * mmPerPixel < 30 || w * h <= bestArea) continue;
    best = i;
    bestArea = w * h;
  }
  if (best < 0) return none;
  l_int32 x0, y0, bw, bh;
  boxaGetBoxGeometry(boxes.get(), best, &x0, &y0, &bw, &bh);
  PixPtr part(pixaGetPix(parts, best, L_CLONE));
  const std::vector<PixelPoint> corners = OutlineCorners(part.get(), x0, y0, factor);
  const double a = skew.angleDegrees * std::acos(-1.0) / 180;
  const double ux = std::cos(a), uy = std::sin(a);
  double lowU = 1e300, highU = -1e300, lowV = 1e300, highV = -1e300;
  for (const PixelPoint& p : corners) {
    const double u = p.x * ux + p.y * uy, v = -p.x * uy + p.y * ux;
    lowU = std::min(lowU, u);
    highU = std::max(highU, u);
    lowV = std::min(lowV, v);
    highV = std::max(highV, v);
  }
  const double cu = (lowU + highU) / 2, cv = (lowV + highV) / 2;
  return FoundItem{cu * ux - cv * uy, cu * uy + cv * ux, highU - lowU, highV - lowV,
                   skew.angleDegrees};
}

}  // namespace

bool PageAnalysisAvailable() { return true; }

std::vector<FoundItem> FindItems(const PageImage& page, const FinderLimits& limits) {
  std::vector<FoundItem> items;
  if (!UsablePage(page)) return items;
  QuietLeptonica();
  const PageDescription& image = page.description;
  const auto factor = static_cast<uint32_t>(std::max(1L, std::lround(image.dpi / kWorkingDpi)));
  const double mmPerPixel = kMmPerInch * factor / image.dpi;
  PixPtr grey = ReducedGreyPix(page, factor);
  if (!grey) return items;

  // The lid level of the reduced plane, for the item mask.
  std::array<uint64_t, 256> reducedHistogram{};
  {
    const l_int32 w = pixGetWidth(grey.get()), h = pixGetHeight(grey.get());
    const l_int32 wpl = pixGetWpl(grey.get());
    const l_uint32* data = pixGetData(grey.get());
    for (l_int32 y = 0; y < h; ++y) {
      for (l_int32 x = 0; x < w; ++x) ++reducedHistogram[GET_DATA_BYTE(data + size_t(y) * wpl, x)];
    }
  }
  const LidLevel reducedLid = EstimateLid(reducedHistogram);
  PixPtr mask(pixThresholdToBinary(grey.get(), static_cast<l_int32>(std::ceil(reducedLid.threshold))));
  if (!mask) return items;
  const int closeSize = OddPixels(1.0, mmPerPixel);
  PixPtr closed(pixCloseSafeBrick(nullptr, mask.get(), closeSize, closeSize));
  PixPtr filled = FillAllButLid(closed.get());
  const int openSize = OddPixels(2.5, mmPerPixel);
  PixPtr opened(pixOpenBrick(nullptr, filled.get(), openSize, openSize));
  if (!opened) return items;

  // The full-resolution plane for the edge search.
  const LidLevel lid = EstimateLid(Histogram(page));
  const GreyPlane plane{&page, lid.background, lid.threshold};
  const double searchPixels = std::max(1.5 * image.dpi / kMmPerInch, 3.0 * factor);
  const double pxPerMm = image.dpi / kMmPerInch;

  PIXA* components = nullptr;
  BoxaPtr boxes(pixConnComp(opened.get(), &components, 8));
  PixaPtr componentsOwner(components);
  if (!boxes || !components) return items;
  for (l_int32 i = 0; i < boxaGetCount(boxes.get()); ++i) {
    l_int32 x0, y0, bw, bh;
    boxaGetBoxGeometry(boxes.get(), i, &x0, &y0, &bw, &bh);
    if (std::min(bw, bh) * mmPerPixel < limits.shortestSideMm) continue;
    PixPtr component(pixaGetPix(components, i, L_CLONE));
    // A component that fills its rectangle is one item; only one that does
    // not may be several touching ones.
    l_int32 componentArea = 0;
    pixCountPixels(component.get(), &componentArea, nullptr);
    const FoundItem whole =
        SmallestEnclosingRectangle(OutlineCorners(component.get(), 0, 0, 1));
    // Rectangles in working pixels of the component, before refinement.
    std::vector<FoundItem> coarse;
    if (componentArea < kFilledShare * whole.width * whole.height) {
      double height = 0;
      PixPtr cores = ItemCores(component.get(), mmPerPixel, height);
      if (cores) coarse = SplitAtCores(component.get(), cores.get(), height);
    }
    if (coarse.empty()) coarse.push_back(whole);
    for (FoundItem rectangle : coarse) {
      // Working pixels to full-resolution ones.
      rectangle.centreX = (rectangle.centreX + x0) * factor;
      rectangle.centreY = (rectangle.centreY + y0) * factor;
      rectangle.width *= factor;
      rectangle.height *= factor;
      if (rectangle.width * rectangle.height < limits.smallestAreaMm2 * pxPerMm * pxPerMm) continue;
      if (std::min(rectangle.width, rectangle.height) < limits.shortestSideMm * pxPerMm) continue;
      const FoundItem refined = RefineRectangle(plane, rectangle, searchPixels);
      if (std::min(refined.width, refined.height) < limits.shortestSideMm * pxPerMm) continue;
      items.push_back(refined);
    }
  }
  if (items.empty()) {
    const FoundItem text = TextBlock(page, grey.get(), reducedLid, factor, mmPerPixel);
    if (text.width > 0) items.push_back(text);
  }
  SortReadingOrder(items);
  return items;
}

}  // namespace kvrdoc
