/*
 * Draws scenes of items on a white lid, or one item upright, as 8-bit RGB reflectance, and saves
 * such images as PNM. For each item, RenderScene turns every nearby pixel back into the item's own
 * millimetres and asks an ItemPainter for the colour there. The painter computes pictures from
 * formulas and paper items from text rows laid out once in its constructor. All randomness comes
 * from Hash of coordinates and a seed, so the same scene gives the same picture and no state is
 * carried between pixels. Items are painted in list order, later ones over earlier ones, and dust
 * goes on last.
 */
#include "GlassScene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>

namespace kvrsim::scenes {
namespace {

constexpr double kMmPerInch = 25.4;
constexpr double kPi = 3.14159265358979323846;

using Rgb = std::array<double, 3>;

// Clamps t, so callers may pass factors that run past 0..1 and still get a colour between a and b.
Rgb Mix(const Rgb& a, const Rgb& b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

Rgb Scale(const Rgb& a, double f) { return {a[0] * f, a[1] * f, a[2] * f}; }

// Mixes in unsigned 32-bit arithmetic, where wrap-around is well defined; negative coordinates are
// cast first for the same reason. Changing a constant or shift here changes every generated scene.
uint32_t Hash(int32_t x, int32_t y, uint32_t seed) {
  uint32_t h = seed * 0x9E3779B1u ^ static_cast<uint32_t>(x) * 0x85EBCA77u ^
               static_cast<uint32_t>(y) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

// Uses the low 24 bits over 2^24, so the result can be 0 but stays below 1.
double Unit(uint32_t h) { return (h & 0xFFFFFF) / double(0x1000000); }

// Smooth lattice noise in [0, 1) with features about one unit apart.
double Noise(double x, double y, uint32_t seed) {
  // Floor rather than truncation keeps tx and ty in [0, 1) for negative coordinates too.
  const double fx = std::floor(x), fy = std::floor(y);
  const auto ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy);
  double tx = x - fx, ty = y - fy;
  // The smoothstep curve has zero slope at 0 and 1, so neighbouring cells join without visible
  // creases; 0.25 becomes 0.15625 and 0.5 stays 0.5.
  tx = tx * tx * (3 - 2 * tx);
  ty = ty * ty * (3 - 2 * ty);
  const double a = Unit(Hash(ix, iy, seed)), b = Unit(Hash(ix + 1, iy, seed));
  const double c = Unit(Hash(ix, iy + 1, seed)), d = Unit(Hash(ix + 1, iy + 1, seed));
  return (a + (b - a) * tx) * (1 - ty) + (c + (d - c) * tx) * ty;
}

// Three octaves of noise over millimetres: coarse shapes and fine grain.
double Grain(double xMm, double yMm, uint32_t seed) {
  // The weights add up to 1, so the sum keeps the range of Noise, which the cloud and field
  // thresholds in Landscape depend on. It uses seed to seed + 2, and callers space their offsets
  // by 10 so that layers do not share a lattice.
  return 0.5 * Noise(xMm / 9, yMm / 9, seed) + 0.3 * Noise(xMm / 3, yMm / 3, seed + 1) +
         0.2 * Noise(xMm / 0.8, yMm / 0.8, seed + 2);
}

bool InEllipse(double x, double y, double cx, double cy, double rx, double ry) {
  const double dx = (x - cx) / rx, dy = (y - cy) / ry;
  return dx * dx + dy * dy <= 1;
}

// Rows of "words" on paper: each word a dark bar split into letters.
struct TextRow {
  double top = 0, height = 0;
  std::vector<std::pair<double, double>> words;  // left, right in mm
};

// Fills the box with rows of random word lengths. It needs a positive pitch and letterHeight, or
// the loops would not advance; a box too low for one row gives an empty list, which paints as
// blank paper.
std::vector<TextRow> LayOutText(double left, double right, double top, double bottom,
                                double pitch, double letterHeight, int paragraphLines,
                                uint32_t seed) {
  std::vector<TextRow> rows;
  int line = 0;
  for (double y = top; y + letterHeight <= bottom; y += pitch, ++line) {
    // With paragraphLines 7 the cycle is 8 lines: 0 to 5 are full, 6 is the short last line and 7
    // stays blank. The loop header still advances y and line on continue.
    if (paragraphLines > 0 && line % (paragraphLines + 1) == paragraphLines) continue;
    TextRow row;
    row.top = y;
    row.height = letterHeight;
    const bool lastOfParagraph =
        paragraphLines > 0 && line % (paragraphLines + 1) == paragraphLines - 1;
    // A paragraph's last line ends 30 to 80 percent of the way across. Hash column 1 is kept for
    // this; words start at column 2 and so draw independent values.
    const double end =
        lastOfParagraph ? left + (right - left) * (0.3 + 0.5 * Unit(Hash(line, 1, seed))) : right;
    double x = left;
    for (int word = 0;; ++word) {
      // Words are 1.2 to 5.7 letter heights long, so 3.12 to 14.82 mm for 2.6 mm letters. The
      // first one that would cross the end closes the row.
      const double length = letterHeight * (1.2 + 4.5 * Unit(Hash(line, word + 2, seed)));
      if (x + length > end) break;
      row.words.emplace_back(x, x + length);
      x += length + letterHeight * 0.9;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Rows must not overlap, because the first row containing v settles the answer. The layouts ensure
// this with a pitch larger than the letter height.
bool OnText(const std::vector<TextRow>& rows, double u, double v, double letterPitch) {
  for (const TextRow& row : rows) {
    if (v < row.top || v >= row.top + row.height) continue;
    for (const auto& [left, right] : row.words) {
      // With a letter pitch of 1.5 mm, the first 1.17 mm of each step is ink and the remaining
      // 0.33 mm is paper.
      if (u >= left && u < right) {
        // A thin gap between letters.
        return std::fmod(u - left, letterPitch) < letterPitch * 0.78;
      }
    }
    return false;
  }
  return false;
}

// The content of one item in its own millimetre coordinates (u right, v down).
class ItemPainter {
 public:
  // Text is laid out here because At runs at least once per painted pixel and must only look rows
  // up.
  explicit ItemPainter(const SceneItem& item) : item_(item) {
    const double w = item.widthMm, h = item.heightMm;
    switch (item.kind) {
      case ItemKind::Receipt:
        text_ = LayOutText(5, w - 5, 10, h - 8, 4.2, 2.0, 0, item.seed);
        letterPitch_ = 1.5;
        break;
      case ItemKind::Card:
        text_ = LayOutText(26, w - 6, 26, h - 6, 5.0, 2.2, 0, item.seed);
        letterPitch_ = 1.6;
        break;
      case ItemKind::TextPage:
        text_ = LayOutText(20, w - 20, 22, h - 20, 6.0, 2.6, 7, item.seed);
        letterPitch_ = 1.9;
        break;
      default:
        break;
    }
  }

  // Takes millimetres from the item's top-left corner. Picture kinds go through Expose; receipts,
  // cards and pages ignore the exposure setting.
  Rgb At(double u, double v) const {
    const double w = item_.widthMm, h = item_.heightMm;
    switch (item_.kind) {
      case ItemKind::Landscape:
        return Expose(Landscape(u / w, v / h, u, v));
      case ItemKind::Portrait:
        return Expose(Portrait(u / w, v / h, u, v));
      case ItemKind::Texture:
        return Expose(Wood(u, v));
      case ItemKind::Receipt:
        return Paper(u, v, {0.975, 0.97, 0.955}, 0.28);
      case ItemKind::Card:
        return CardAt(u, v);
      case ItemKind::TextPage:
        return Paper(u, v, item_.paperEdge ? Rgb{0.93, 0.93, 0.92} : Rgb{1, 1, 1}, 0.12);
    }
    return {1, 1, 1};
  }

 private:
  // Compresses the tones instead of clipping them: Dark maps 0..1 to 0.02..0.32, Light to
  // 0.5..0.92.
  Rgb Expose(const Rgb& c) const {
    switch (item_.exposure) {
      case Exposure::Dark:
        return {0.02 + 0.3 * c[0], 0.02 + 0.3 * c[1], 0.02 + 0.3 * c[2]};
      case Exposure::Light:
        return {0.5 + 0.42 * c[0], 0.5 + 0.42 * c[1], 0.5 + 0.42 * c[2]};
      case Exposure::Normal:
        break;
    }
    return c;
  }

  // x and y are fractions of the item and place the shapes; u and v are millimetres and feed the
  // grain, so its texture keeps its physical size on items of any size.
  Rgb Landscape(double x, double y, double u, double v) const {
    const double phase = Unit(Hash(0, 0, item_.seed));
    // Stays between 0.46 and 0.66, so neither division by horizon nor by 1 - horizon can meet
    // zero, and the sun, reaching down to 0.29, stays above the hills.
    const double horizon =
        0.56 + 0.07 * std::sin(2 * kPi * (1.3 * x + phase)) + 0.03 * std::sin(2 * kPi * 3.7 * x);
    if (y < horizon) {
      Rgb sky = Mix({0.18, 0.35, 0.75}, {0.7, 0.8, 0.92}, y / horizon);
      const double sx = x - (0.25 + 0.5 * phase), sy = y - 0.22;
      const double sun = std::sqrt(sx * sx + sy * sy);
      // Returning here keeps glow and clouds off the sun's disc.
      if (sun < 0.07) return {0.98, 0.92, 0.6};
      sky = Mix(sky, {0.95, 0.85, 0.6}, 0.5 * std::exp(-(sun - 0.07) * 12));
      const double cloud = Grain(u * 0.7, v * 1.8, item_.seed + 11);
      // Cloud cover starts at 0 at the threshold and is complete at 0.8, where Mix clamps it.
      if (cloud > 0.55) sky = Mix(sky, {0.92, 0.93, 0.95}, (cloud - 0.55) * 4);
      return sky;
    }
    const double g = Grain(u, v * 1.5, item_.seed + 21);
    const double depth = (y - horizon) / (1 - horizon);
    const Rgb field = Mix({0.35, 0.5, 0.18}, {0.12, 0.3, 0.08}, depth);
    // The comparison counts as 0 or 1, so grainy patches get a fixed 60 percent of the brown tone
    // and the rest none.
    return Mix(Scale(field, 0.7 + 0.6 * g), {0.45, 0.35, 0.2}, (g > 0.62) * 0.6);
  }

  // Shapes are painted back to front, each overwriting the last, so the order of these tests
  // matters.
  Rgb Portrait(double x, double y, double u, double v) const {
    Rgb c = Mix({0.55, 0.45, 0.62}, {0.18, 0.25, 0.45}, 0.6 * x + 0.4 * y);
    c = Scale(c, 0.9 + 0.2 * Grain(u, v, item_.seed + 31));
    if (y > 0.7 && std::abs(x - 0.5) < 0.2 + (y - 0.7) * 0.9) c = {0.2, 0.24, 0.42};
    if (InEllipse(x, y, 0.5, 0.66, 0.07, 0.08)) c = {0.8, 0.6, 0.47};  // neck
    if (InEllipse(x, y, 0.5, 0.32, 0.25, 0.2) && y < 0.36) c = {0.22, 0.13, 0.08};  // hair
    // The face starts at 0.26 although its ellipse reaches up to 0.17; the hair drawn before it
    // remains visible above that line.
    if (InEllipse(x, y, 0.5, 0.42, 0.2, 0.25) && y >= 0.26) {
      c = Mix({0.9, 0.72, 0.58}, {0.7, 0.5, 0.4}, std::abs(x - 0.45) * 3);  // face, lit from the left
      if (InEllipse(x, y, 0.42, 0.4, 0.035, 0.022) || InEllipse(x, y, 0.58, 0.4, 0.035, 0.022)) {
        c = {0.1, 0.08, 0.07};
      }
      if (InEllipse(x, y, 0.5, 0.55, 0.08, 0.025)) c = {0.62, 0.22, 0.22};
    }
    return c;
  }

  Rgb Wood(double u, double v) const {
    // Rings repeat about every 2.9 mm down the item, and the grain shifts them by up to three
    // periods. Scaling u by 0.2 stretches the pattern along the board.
    const double t = v * 0.35 + 3 * Grain(u * 0.2, v, item_.seed + 41);
    const double ring = 0.5 + 0.5 * std::sin(2 * kPi * t);
    return Mix({0.52, 0.32, 0.16}, {0.78, 0.58, 0.34}, ring);
  }

  bool OnEdge(double u, double v) const {
    // About three pixels wide at 300 dpi.
    constexpr double kEdgeMm = 0.25;
    return item_.paperEdge && (u < kEdgeMm || v < kEdgeMm || u > item_.widthMm - kEdgeMm ||
                               v > item_.heightMm - kEdgeMm);
  }

  Rgb Paper(double u, double v, const Rgb& paper, double ink) const {
    if (OnEdge(u, v)) return {0.8, 0.8, 0.8};
    if (OnText(text_, u, v, letterPitch_)) return {ink, ink, ink + 0.02};
    return paper;
  }

  Rgb CardAt(double u, double v) const {
    if (OnEdge(u, v)) return {0.8, 0.8, 0.8};
    // The logo, a blue ring 8 mm in radius with a pale centre, spans u from 5 to 21 mm, clear of
    // the bar and text that start at 26.
    if (InEllipse(u, v, 13, item_.heightMm / 2, 8, 8)) {
      return InEllipse(u, v, 13, item_.heightMm / 2, 4, 4) ? Rgb{0.96, 0.96, 0.95}
                                                           : Rgb{0.15, 0.35, 0.75};
    }
    if (v >= 12 && v < 17 && u >= 26 && u < item_.widthMm * 0.75) return {0.1, 0.1, 0.12};
    if (OnText(text_, u, v, letterPitch_)) return {0.3, 0.3, 0.32};
    return {0.965, 0.965, 0.96};
  }

  SceneItem item_;
  std::vector<TextRow> text_;
  double letterPitch_ = 1.5;
};

uint8_t ToByte(double reflectance) {
  // Clamping comes before the cast, which could otherwise wrap; 0.5 gives 127.5 and rounds to 128.
  return static_cast<uint8_t>(std::lround(std::clamp(reflectance, 0.0, 1.0) * 255));
}

void PaintDust(const Scene& scene, double dpi, RgbImage& image) {
  const double pxPerMm = dpi / kMmPerInch;
  // Darkens the pixels whose centres lie in the disc, clipping it to the image, so dust may hang
  // over the border.
  auto darken = [&](double xMm, double yMm, double radiusMm, double reflectance) {
    const int x0 = static_cast<int>(std::floor((xMm - radiusMm) * pxPerMm));
    const int x1 = static_cast<int>(std::ceil((xMm + radiusMm) * pxPerMm));
    const int y0 = static_cast<int>(std::floor((yMm - radiusMm) * pxPerMm));
    const int y1 = static_cast<int>(std::ceil((yMm + radiusMm) * pxPerMm));
    for (int y = std::max(y0, 0); y <= y1 && y < static_cast<int>(image.height); ++y) {
      for (int x = std::max(x0, 0); x <= x1 && x < static_cast<int>(image.width); ++x) {
        const double dx = (x + 0.5) / pxPerMm - xMm, dy = (y + 0.5) / pxPerMm - yMm;
        if (dx * dx + dy * dy > radiusMm * radiusMm) continue;
        uint8_t* p = &image.samples[(size_t{static_cast<uint32_t>(y)} * image.width + x) * 3];
        // Taking the minimum lets dust darken paper but never brighten print that is already
        // darker.
        for (int c = 0; c < 3; ++c) p[c] = std::min(p[c], ToByte(reflectance));
      }
    }
  };
  const SceneDust& dust = scene.dust;
  for (int k = 0; k < dust.specks; ++k) {
    const double x = Unit(Hash(k, 1, dust.seed)) * scene.widthMm;
    const double y = Unit(Hash(k, 2, dust.seed)) * scene.heightMm;
    darken(x, y, 0.15 + 0.45 * Unit(Hash(k, 3, dust.seed)), 0.3);
  }
  if (dust.hair) {
    const double x = Unit(Hash(1, 4, dust.seed)) * scene.widthMm * 0.8;
    const double y = Unit(Hash(1, 5, dust.seed)) * scene.heightMm * 0.8;
    for (double t = 0; t < 18; t += 0.05) {
      darken(x + t, y + 3 * std::sin(t / 4), 0.05, 0.35);
    }
  }
}

}  // namespace

RgbImage RenderScene(const Scene& scene, double dpi) {
  const double pxPerMm = dpi / kMmPerInch;
  RgbImage image;
  image.width = static_cast<uint32_t>(std::lround(scene.widthMm * pxPerMm));
  image.height = static_cast<uint32_t>(std::lround(scene.heightMm * pxPerMm));
  // Starts as white lid. Widening to size_t first keeps the product from overflowing 32 bits.
  image.samples.assign(size_t{image.width} * image.height * 3, 255);
  for (const SceneItem& item : scene.items) {
    const ItemPainter painter(item);
    const double a = item.angleDegrees * kPi / 180;
    const double ca = std::cos(a), sa = std::sin(a);
    const double hw = item.widthMm / 2, hh = item.heightMm / 2;
    // Half the bounding box of the turned item: 100 x 50 mm at 30 degrees gives 55.8 by 46.7 mm.
    // The two extra pixels below leave room for truncation and the blended outline.
    const double extentX = std::abs(hw * ca) + std::abs(hh * sa);
    const double extentY = std::abs(hw * sa) + std::abs(hh * ca);
    const int x0 = std::max(0, static_cast<int>((item.centreXMm - extentX) * pxPerMm) - 2);
    const int x1 = std::min(static_cast<int>(image.width) - 1,
                            static_cast<int>((item.centreXMm + extentX) * pxPerMm) + 2);
    const int y0 = std::max(0, static_cast<int>((item.centreYMm - extentY) * pxPerMm) - 2);
    const int y1 = std::min(static_cast<int>(image.height) - 1,
                            static_cast<int>((item.centreYMm + extentY) * pxPerMm) + 2);
    const double pixelMm = 1 / pxPerMm;
    // Local coordinates of a glass point: the item's own axes from its corner.
    auto local = [&](double xMm, double yMm, double& u, double& v) {
      const double dx = xMm - item.centreXMm, dy = yMm - item.centreYMm;
      // Turns the offset back by the item's angle, then moves the origin from centre to corner.
      u = dx * ca + dy * sa + hw;
      v = -dx * sa + dy * ca + hh;
    };
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        double u, v;
        local((x + 0.5) * pixelMm, (y + 0.5) * pixelMm, u, v);
        // Distance to the nearest side, negative outside. A pixel's corner is at most 0.71 pixel
        // from its centre, so beyond one pixel either way it is wholly outside or wholly inside,
        // and one sample is enough.
        const double margin = std::min(std::min(u, item.widthMm - u), std::min(v, item.heightMm - v));
        if (margin < -pixelMm) continue;
        uint8_t* p = &image.samples[(size_t{static_cast<uint32_t>(y)} * image.width + x) * 3];
        if (margin > pixelMm) {
          const Rgb c = painter.At(u, v);
          for (int k = 0; k < 3; ++k) p[k] = ToByte(c[k]);
          continue;
        }
        // Along the outline: the area the item covers of the pixel, 4 x 4 samples.
        Rgb sum{0, 0, 0};
        int inside = 0;
        for (int sy = 0; sy < 4; ++sy) {
          for (int sx = 0; sx < 4; ++sx) {
            double su, sv;
            local((x + (sx + 0.5) / 4) * pixelMm, (y + (sy + 0.5) / 4) * pixelMm, su, sv);
            if (su < 0 || sv < 0 || su >= item.widthMm || sv >= item.heightMm) continue;
            const Rgb c = painter.At(su, sv);
            for (int k = 0; k < 3; ++k) sum[k] += c[k];
            ++inside;
          }
        }
        for (int k = 0; k < 3; ++k) {
          const double under = p[k] / 255.0;
          // Samples that missed the item keep what was painted below. With 12 of 16 inside at 0.2
          // over white, (2.4 + 4) / 16 gives 0.4, or 102.
          p[k] = ToByte((sum[k] + under * (16 - inside)) / 16);
        }
      }
    }
  }
  PaintDust(scene, dpi, image);
  return image;
}

RgbImage RenderItem(const SceneItem& item, double dpi) {
  const double pxPerMm = dpi / kMmPerInch;
  RgbImage image;
  image.width = static_cast<uint32_t>(std::max(1L, std::lround(item.widthMm * pxPerMm)));
  image.height = static_cast<uint32_t>(std::max(1L, std::lround(item.heightMm * pxPerMm)));
  image.samples.resize(size_t{image.width} * image.height * 3);
  const ItemPainter painter(item);
  // Steps derive from the rounded size, so the image spans the item exactly: 10 mm at 300 dpi
  // becomes 118 pixels of 0.0847 mm.
  const double du = item.widthMm / image.width, dv = item.heightMm / image.height;
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      const Rgb c = painter.At((x + 0.5) * du, (y + 0.5) * dv);
      uint8_t* p = &image.samples[(size_t{y} * image.width + x) * 3];
      for (int k = 0; k < 3; ++k) p[k] = ToByte(c[k]);
    }
  }
  return image;
}

bool WritePnm(const RgbImage& image, double dpi, const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                       &std::fclose);
  if (!file) return false;
  std::fprintf(file.get(), "P6\n# resolution %.0f dpi\n%u %u\n255\n", dpi, image.width,
               image.height);
  if (std::fwrite(image.samples.data(), 1, image.samples.size(), file.get()) !=
      image.samples.size()) {
    return false;
  }
  // Releasing first stops the deleter from closing the file a second time. The result of fclose
  // counts because buffered data may fail to reach the disk only then.
  return std::fclose(file.release()) == 0;
}

}  // namespace kvrsim::scenes
