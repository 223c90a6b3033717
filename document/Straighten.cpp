#include "Straighten.h"

#include <algorithm>
#include <cmath>

namespace kvrdoc {
namespace {

// Keys' cubic convolution kernel (a = -0.5) at the four taps around t in [0, 1).
void CubicWeights(double t, double w[4]) {
  const double t2 = t * t, t3 = t2 * t;
  w[0] = -0.5 * t3 + t2 - 0.5 * t;
  w[1] = 1.5 * t3 - 2.5 * t2 + 1;
  w[2] = -1.5 * t3 + 2 * t2 + 0.5 * t;
  w[3] = 0.5 * t3 - 0.5 * t2;
}

template <typename Sample>
void Resample(const ImageView& image, const FoundItem& item, Image& out) {
  const double a = item.angleDegrees * std::acos(-1.0) / 180;
  const double ux = std::cos(a), uy = std::sin(a), vx = -uy, vy = ux;
  const uint32_t channels = image.channels;
  const double white = static_cast<double>(Sample(~Sample{0}));
  const auto width = static_cast<int64_t>(image.width), height = static_cast<int64_t>(image.height);
  auto at = [&](int64_t x, int64_t y, uint32_t c) -> double {
    if (x < 0 || y < 0 || x >= width || y >= height) return white;
    const auto* row = reinterpret_cast<const uint8_t*>(image.Row(static_cast<uint32_t>(y)));
    const uint8_t* p = row + (static_cast<size_t>(x) * channels + c) * sizeof(Sample);
    if constexpr (sizeof(Sample) == 1) {
      return p[0];
    } else {
      return p[0] | (p[1] << 8);
    }
  };
  const double halfW = out.width / 2.0, halfH = out.height / 2.0;
  for (uint32_t j = 0; j < out.height; ++j) {
    uint8_t* row = out.Row(j);
    for (uint32_t i = 0; i < out.width; ++i) {
      const double du = i + 0.5 - halfW, dv = j + 0.5 - halfH;
      // Source position with pixel centres at whole numbers.
      const double sx = item.centreX + du * ux + dv * vx - 0.5;
      const double sy = item.centreY + du * uy + dv * vy - 0.5;
      const double fx = std::floor(sx), fy = std::floor(sy);
      double wx[4], wy[4];
      CubicWeights(sx - fx, wx);
      CubicWeights(sy - fy, wy);
      const auto x0 = static_cast<int64_t>(fx) - 1, y0 = static_cast<int64_t>(fy) - 1;
      for (uint32_t c = 0; c < channels; ++c) {
        double sum = 0;
        for (int m = 0; m < 4; ++m) {
          double line = 0;
          for (int k = 0; k < 4; ++k) line += wx[k] * at(x0 + k, y0 + m, c);
          sum += wy[m] * line;
        }
        const double value = std::clamp(std::round(sum), 0.0, white);
        uint8_t* p = row + (size_t{i} * channels + c) * sizeof(Sample);
        if constexpr (sizeof(Sample) == 1) {
          p[0] = static_cast<uint8_t>(value);
        } else {
          const auto v = static_cast<uint16_t>(value);
          p[0] = static_cast<uint8_t>(v & 0xFF);
          p[1] = static_cast<uint8_t>(v >> 8);
        }
      }
    }
  }
}

}  // namespace

Image StraightenItem(const ImageView& image, const FoundItem& item) {
  Image out;
  out.channels = image.channels;
  out.bitsPerSample = image.bitsPerSample;
  out.dpi = image.dpi;
  if (!image.Valid()) return out;
  out.width = static_cast<uint32_t>(std::max(1L, std::lround(item.width)));
  out.height = static_cast<uint32_t>(std::max(1L, std::lround(item.height)));
  out.samples.resize(out.RowBytes() * out.height);
  if (image.bitsPerSample == 16) {
    Resample<uint16_t>(image, item, out);
  } else {
    Resample<uint8_t>(image, item, out);
  }
  return out;
}

Image RotateImage(const ImageView& image, double angleDegrees) {
  const FoundItem whole{image.width / 2.0, image.height / 2.0, static_cast<double>(image.width),
                        static_cast<double>(image.height), angleDegrees};
  return StraightenItem(image, whole);
}

}  // namespace kvrdoc
