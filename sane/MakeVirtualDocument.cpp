// Writes the sample document that kvrscan.conf's `virtual` line puts on the
// virtual scanner's glass: a 6 x 4 inch card at 300 dpi (P6, 8 bits) with
// colour patches, a grey wedge, fine lines and a target, enough to see that
// colour, tone, resolution and area all come through.
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int kDpi = 300;
constexpr int kWidth = 6 * kDpi;
constexpr int kHeight = 4 * kDpi;

struct Rgb {
  unsigned char r, g, b;
};

Rgb At(int x, int y) {
  const Rgb paper{245, 243, 236};
  // A frame 0.1 in wide, 0.2 in inside the edge.
  const int inset = kDpi / 5;
  const int frame = kDpi / 10;
  const bool insideOuter = x >= inset && y >= inset && x < kWidth - inset && y < kHeight - inset;
  const bool insideInner = x >= inset + frame && y >= inset + frame &&
                           x < kWidth - inset - frame && y < kHeight - inset - frame;
  if (insideOuter && !insideInner) return {30, 40, 90};
  // Top band: eight colour patches of 0.6 in.
  const Rgb patches[8] = {{220, 30, 30},  {240, 140, 20}, {240, 220, 30}, {40, 170, 60},
                          {30, 160, 200}, {40, 60, 190},  {150, 50, 170}, {20, 20, 20}};
  if (y >= kDpi / 2 && y < kDpi * 11 / 10 && x >= kDpi / 2 && x < kDpi / 2 + 8 * kDpi * 6 / 10) {
    return patches[(x - kDpi / 2) / (kDpi * 6 / 10)];
  }
  // Middle band: a twelve-step grey wedge.
  if (y >= kDpi * 13 / 10 && y < kDpi * 19 / 10 && x >= kDpi / 2 && x < kDpi * 11 / 2) {
    const int step = (x - kDpi / 2) * 12 / (5 * kDpi);
    const auto v = static_cast<unsigned char>(255 - step * 255 / 11);
    return {v, v, v};
  }
  // Bottom left: vertical line groups at 20, 40 and 75 lines per inch.
  if (y >= kDpi * 21 / 10 && y < kDpi * 33 / 10 && x >= kDpi / 2 && x < kDpi * 5 / 2) {
    const int group = (x - kDpi / 2) * 3 / (2 * kDpi);
    const int period = kDpi / (group == 0 ? 20 : group == 1 ? 40 : 75);
    return (x % period) < period / 2 ? Rgb{0, 0, 0} : paper;
  }
  // Bottom right: concentric rings around a centre cross.
  const double cx = kDpi * 4.2, cy = kDpi * 2.7, r = std::hypot(x - cx, y - cy);
  if (r < kDpi * 0.6) {
    if (std::abs(x - cx) < 2 || std::abs(y - cy) < 2) return {200, 0, 0};
    return static_cast<int>(r / (kDpi / 20.0)) % 2 == 0 ? Rgb{0, 0, 0} : paper;
  }
  return paper;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.pnm\n", argv[0]);
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) return 1;
  std::fprintf(out, "P6\n%d %d\n255\n", kWidth, kHeight);
  std::vector<Rgb> row(kWidth);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) row[x] = At(x, y);
    std::fwrite(row.data(), sizeof(Rgb), row.size(), out);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
