/*
 * Fills an upright output image by walking its pixels and looking up, for each one, the matching
 * spot inside a rotated rectangle of the source. StraightenItem sizes the output, splits its rows
 * into bands and hands each band to Resample, which blends a 4 by 4 patch of source samples with
 * the weights from CubicWeights. The bands share only the read-only source and write to separate
 * rows, so they need no lock. RotateImage takes the same path with a rectangle that covers the
 * whole page.
 */
#include "Straighten.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>
#include <vector>

#include "PagePlanes.h"

namespace kvrdoc {
namespace {

// Below this many output pixels one thread does all; above, up to kMaxThreads.
constexpr size_t kPixelsPerThread = 250000;
constexpr unsigned kMaxThreads = 8;

// Keys' cubic convolution kernel (a = -0.5) at the four taps around t in [0, 1).
void CubicWeights(double t, double w[4]) {
  // The four weights add up to 1, so an even area keeps its value. At t = 0 they are 0, 1, 0, 0
  // and the source sample passes through unchanged; at t = 0.5 they are -0.0625, 0.5625, 0.5625,
  // -0.0625.
  const double t2 = t * t, t3 = t2 * t;
  w[0] = -0.5 * t3 + t2 - 0.5 * t;
  w[1] = 1.5 * t3 - 2.5 * t2 + 1;
  w[2] = -1.5 * t3 + 2 * t2 + 0.5 * t;
  w[3] = 0.5 * t3 - 0.5 * t2;
}

template <typename Sample>
double Read(const uint8_t* p) {
  if constexpr (sizeof(Sample) == 1) {
    return p[0];
  } else {
    return DeliveredSample16(p);
  }
}

// The cast just drops what does not fit, so the value must already be rounded and within the
// sample's range. 16-bit samples are stored low byte first.
template <typename Sample>
void Write(uint8_t* p, double value) {
  if constexpr (sizeof(Sample) == 1) {
    p[0] = static_cast<uint8_t>(value);
  } else {
    const auto v = static_cast<uint16_t>(value);
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>(v >> 8);
  }
}

template <typename Sample>
void Resample(const PageImage& page, const FoundItem& item, PageImage& out, uint32_t firstRow,
              uint32_t endRow) {
  const PageDescription& in = page.description;
  const double a = item.angleDegrees * std::acos(-1.0) / 180;
  // (ux, uy) is the direction of the item's width in the source and (vx, vy) that of its height,
  // at right angles to it. With y pointing down, a positive angle turns clockwise.
  const double ux = std::cos(a), uy = std::sin(a), vx = -uy, vy = ux;
  const uint32_t channels = in.channels;
  const size_t pixelBytes = size_t{channels} * sizeof(Sample);
  const size_t rowBytes = in.RowBytes();
  // The complement is computed as an int, so the cast back to Sample is needed to get 255 or
  // 65535.
  const double white = static_cast<double>(Sample(~Sample{0}));
  const auto width = static_cast<int64_t>(in.width), height = static_cast<int64_t>(in.height);
  const PageDescription& o = out.description;
  const double halfW = o.width / 2.0, halfH = o.height / 2.0;
  for (uint32_t j = firstRow; j < endRow; ++j) {
    uint8_t* row = out.Row(j);
    for (uint32_t i = 0; i < o.width; ++i) {
      // Offsets run from the middle of the output to the middle of the pixel. For an output 4
      // wide, i = 0 gives du = -1.5; with centreX = 10 and no angle, sx is 10 - 1.5 - 0.5 = 8,
      // exactly source column 8.
      const double du = i + 0.5 - halfW, dv = j + 0.5 - halfH;
      // Source position with pixel centres at whole numbers.
      const double sx = item.centreX + du * ux + dv * vx - 0.5;
      const double sy = item.centreY + du * uy + dv * vy - 0.5;
      const double fx = std::floor(sx), fy = std::floor(sy);
      double wx[4], wy[4];
      CubicWeights(sx - fx, wx);
      CubicWeights(sy - fy, wy);
      const auto x0 = static_cast<int64_t>(fx) - 1, y0 = static_cast<int64_t>(fy) - 1;
      // The patch starts one pixel before the floor and ends two after it. When all of it lies in
      // the image, the quick loop can skip the bounds test on each sample.
      const bool inside = x0 >= 0 && y0 >= 0 && x0 + 3 < width && y0 + 3 < height;
      uint8_t* target = row + i * pixelBytes;
      for (uint32_t c = 0; c < channels; ++c) {
        double sum = 0;
        for (int m = 0; m < 4; ++m) {
          double line = 0;
          const int64_t y = y0 + m;
          if (inside) {
            const uint8_t* p = page.rows.data() + static_cast<size_t>(y) * rowBytes +
                               static_cast<size_t>(x0) * pixelBytes + c * sizeof(Sample);
            for (int k = 0; k < 4; ++k) line += wx[k] * Read<Sample>(p + k * pixelBytes);
          } else {
            // Beyond the image lies the white lid.
            for (int k = 0; k < 4; ++k) {
              const int64_t x = x0 + k;
              const bool within = x >= 0 && y >= 0 && x < width && y < height;
              line += wx[k] * (within ? Read<Sample>(page.rows.data() + static_cast<size_t>(y) * rowBytes +
                                                 static_cast<size_t>(x) * pixelBytes +
                                                 c * sizeof(Sample))
                                  : white);
            }
          }
          sum += wy[m] * line;
        }
        // The outer weights are negative, so next to a sharp edge the sum can fall below 0 or rise
        // above white; without the clamp it would wrap round in the cast.
        Write<Sample>(target + c * sizeof(Sample), std::clamp(std::round(sum), 0.0, white));
      }
    }
  }
}

}  // namespace

PageImage StraightenItem(const PageImage& page, const FoundItem& item) {
  PageImage out;
  out.description = page.description;
  out.description.width = 0;
  out.description.height = 0;
  // An unusable page gives an image of 0 by 0 with no rows, which callers can tell from a result
  // that is at least 1 by 1.
  if (!UsablePage(page)) return out;
  out.description.width = static_cast<uint32_t>(std::max(1L, std::lround(item.width)));
  out.description.height = static_cast<uint32_t>(std::max(1L, std::lround(item.height)));
  out.rows.resize(out.description.ImageBytes());
  // Bands of rows on threads of their own: every output pixel is computed
  // from the source alone.
  const uint32_t height = out.description.height;
  const size_t pixels = size_t{out.description.width} * height;
  const unsigned threads = pixels < kPixelsPerThread
                               ? 1
                               : std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, kMaxThreads);
  auto band = [&](uint32_t first, uint32_t end) {
    if (page.description.bitsPerSample == 16) {
      Resample<uint16_t>(page, item, out, first, end);
    } else {
      Resample<uint8_t>(page, item, out, first, end);
    }
  };
  std::vector<std::thread> workers;
  // Rounded up so that the bands cover every row: 10 rows on 4 threads give bands of 3, 3, 3 and
  // 1. Rounding up can also use up the rows early, as with 9 rows on 8 threads, where the loop
  // stops at the first empty band.
  const uint32_t rowsPerBand = (height + threads - 1) / threads;
  for (unsigned t = 1; t < threads; ++t) {
    const uint32_t first = std::min(height, t * rowsPerBand);
    const uint32_t end = std::min(height, first + rowsPerBand);
    if (first >= end) break;
    try {
      workers.emplace_back(band, first, end);
    } catch (const std::system_error&) {
      band(first, end);  // no thread to be had: this one does the band
    }
  }
  // The calling thread does the first band itself. The workers hold references to the output and
  // the page, so they must be joined before the function returns.
  band(0, std::min(height, rowsPerBand));
  for (std::thread& worker : workers) worker.join();
  return out;
}

PageImage RotateImage(const PageImage& page, double angleDegrees) {
  const PageDescription& d = page.description;
  const FoundItem whole{d.width / 2.0, d.height / 2.0, static_cast<double>(d.width),
                        static_cast<double>(d.height), angleDegrees};
  return StraightenItem(page, whole);
}

}  // namespace kvrdoc
