// A P5 (grey) or P6 (colour) PNM image on the glass, its samples taken as
// linear reflectance (value / maxval), area-sampled over its pixel grid, at
// the resolution its header names (kvrscan's "# resolution N dpi" comment)
// or the one the caller gives.
#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "PnmFile.h"
#include "VirtualScanner.h"

namespace kvrsim {

namespace {

// Holds the decoded image in memory and answers reflectance queries in inches from its top-left
// corner. The constructor checks nothing: width and height must be nonzero, dpi positive and
// samples hold width x height x channels entries, which ReadDocument ensures before it builds one.
class PnmDocument : public DocumentSource {
 public:
  PnmDocument(uint32_t width, uint32_t height, uint32_t channels, double dpi,
              std::vector<uint16_t> samples)
      : width_(width), height_(height), channels_(channels), dpi_(dpi),
        samples_(std::move(samples)) {}

  // The resolution alone sets the physical size: 2550 pixels at 300 dpi lie 8.5 inches wide.
  double WidthInches() const override { return width_ / dpi_; }
  double HeightInches() const override { return height_ / dpi_; }

  // Point lookup of the pixel under (x, y), without interpolation. Outside the image the white lid
  // shows, so the result is 1.
  double Reflectance(double x, double y, int channel) const override {
    if (x < 0 || y < 0 || x >= WidthInches() || y >= HeightInches()) return 1.0;
    // x is inside the image here, but x * dpi_ may still round up to width_; the clamp keeps the
    // index on the last column. The row needs the same.
    const auto column = std::min<uint32_t>(static_cast<uint32_t>(x * dpi_), width_ - 1);
    const auto row = std::min<uint32_t>(static_cast<uint32_t>(y * dpi_), height_ - 1);
    // A grey image has one channel, which answers for red, green and blue alike.
    return Sample(row, column, channels_ == 3 ? channel : 0);
  }

  void AreaRow(double yTop, double yBottom, double xLeft, double pitch, uint32_t count,
               float* red, float* green, float* blue) const override {
    // Rows are weighted by their overlap with the band (outside the image
    // the lid counts as 1), giving one column profile; each box then averages
    // the columns it covers.
    const double top = yTop * dpi_;
    const double bottom = yBottom * dpi_;
    // The lower bound keeps the divisor of the row weights above zero when the band has no height.
    const double height = std::max(bottom - top, 1e-9);
    // Summing the rows once into a profile, three values per column, spares each box from walking
    // them again.
    std::vector<float> profile(size_t{width_} * 3, 0.0f);
    double inside = 0;
    // Rows are signed and clipped to the image, so a band wholly above or below it runs no
    // iteration and leaves inside at 0.
    const auto firstRow = static_cast<int64_t>(std::floor(std::max(top, 0.0)));
    const auto lastRow = std::min<int64_t>(height_, static_cast<int64_t>(std::ceil(bottom)));
    for (int64_t row = firstRow; row < lastRow; ++row) {
      // The share of the band this row fills. A band from 2.25 to 3.75 in pixel rows gives rows 2
      // and 3 a weight of 0.75 / 1.5 = 0.5 each.
      const double weight =
          (std::min<double>(row + 1, bottom) - std::max<double>(row, top)) / height;
      if (weight <= 0) continue;
      inside += weight;
      for (uint32_t column = 0; column < width_; ++column) {
        for (uint32_t c = 0; c < 3; ++c) {
          profile[3 * size_t{column} + c] += static_cast<float>(
              weight * Sample(static_cast<uint32_t>(row), column, channels_ == 3 ? c : 0));
        }
      }
    }
    // The share of the band beyond the image's top or bottom edge. The profile lacks it, so the
    // boxes add it below as lid.
    const auto outside = static_cast<float>(1 - inside);
    float* outs[3] = {red, green, blue};
    for (uint32_t k = 0; k < count; ++k) {
      const double left = (xLeft + k * pitch) * dpi_;
      const double right = left + pitch * dpi_;
      const double span = right - left;
      std::array<double, 3> sum{};
      double covered = 0;
      const auto from = static_cast<int64_t>(std::floor(std::max(left, 0.0)));
      const auto to = std::min<int64_t>(width_, static_cast<int64_t>(std::ceil(right)));
      for (int64_t column = from; column < to; ++column) {
        // Width of the overlap in pixels, not yet normalised: a box from -0.5 to 1.5 takes 1 from
        // column 0 and 0.5 from column 1, so covered is 1.5 of a span of 2.
        const double w = std::min<double>(column + 1, right) - std::max<double>(column, left);
        if (w <= 0) continue;
        covered += w;
        for (int c = 0; c < 3; ++c) sum[c] += w * profile[3 * size_t(column) + c];
      }
      // With half the band off the image, a box fully over columns of 0.4 has a profile of 0.2 and
      // gets 0.2 + 0.5 = 0.7.
      for (int c = 0; c < 3; ++c) {
        // Columns outside the image see the lid over the whole band.
        outs[c][k] = static_cast<float>((sum[c] + (span - covered) * 1.0) / span +
                                        outside * covered / span);
      }
    }
  }

 private:
  // Pixels are stored row by row with their channels interleaved. Widening row to size_t first
  // keeps the index from overflowing 32 bits.
  double Sample(uint32_t row, uint32_t column, uint32_t channel) const {
    return samples_[(size_t{row} * width_ + column) * channels_ + channel] / 65535.0;
  }

  uint32_t width_;
  uint32_t height_;
  uint32_t channels_;
  double dpi_;
  std::vector<uint16_t> samples_;  // scaled to 0..65535
};

// Returns null with problem set on failure. OpenDocumentFile must come first, since ReadPnmHeader
// needs the file length and leaves the stream at the first sample byte.
std::unique_ptr<DocumentSource> ReadDocument(const std::string& path, double dpi,
                                             std::string& problem) {
  // Written as !(dpi > 0) so that NaN is refused too. The caller's value must be valid even when
  // the header names its own resolution.
  if (!(dpi > 0) || !std::isfinite(dpi)) {
    problem = "no valid resolution";
    return nullptr;
  }
  std::ifstream in;
  uint64_t fileBytes = 0;
  PnmHeader header;
  if (!OpenDocumentFile(path, in, fileBytes, problem) ||
      !ReadPnmHeader(in, fileBytes, dpi, header, problem)) {
    return nullptr;
  }
  const uint64_t samples = uint64_t{header.width} * header.height * header.channels;
  std::vector<uint8_t> raw;
  std::vector<uint16_t> scaled;
  // The header check caps raw at 1 GiB, but 8-bit samples double in size when scaled, so
  // allocation can still fail.
  try {
    raw.resize(samples * header.bytesPerSample);
    scaled.resize(samples);
  } catch (const std::bad_alloc&) {
    problem = "out of memory";
    return nullptr;
  }
  // The length was checked with the header, yet the read itself can still come up short; gcount
  // then tells how many whole rows arrived.
  if (!in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()))) {
    const uint64_t rows = static_cast<uint64_t>(std::max<std::streamsize>(in.gcount(), 0)) /
                          header.RowBytes();
    problem = "truncated: " + std::to_string(rows) + " of " + std::to_string(header.height) +
              " rows";
    return nullptr;
  }
  const uint64_t maxval = header.maxval;
  for (uint64_t i = 0; i < samples; ++i) {
    // Two-byte samples are stored most significant byte first.
    const uint32_t value = header.bytesPerSample == 2 ? (uint32_t{raw[2 * i]} << 8) | raw[2 * i + 1]
                                                      : raw[i];
    // Values above maxval count as full white. The 64-bit product cannot overflow, and the
    // division rounds down: 128 of 255 becomes 32896.
    scaled[i] = static_cast<uint16_t>(std::min<uint64_t>(value, maxval) * 65535 / maxval);
  }
  try {
    return std::make_unique<PnmDocument>(header.width, header.height, header.channels,
                                         header.dpi, std::move(scaled));
  } catch (const std::bad_alloc&) {
    problem = "out of memory";
    return nullptr;
  }
}

}  // namespace

// The problem pointer may be null; otherwise it receives the reason, or an empty string on
// success, so old text does not linger.
std::unique_ptr<DocumentSource> LoadPnmDocument(const std::string& path, double dpi,
                                                std::string* problem) {
  std::string reason;
  std::unique_ptr<DocumentSource> document = ReadDocument(path, dpi, reason);
  if (problem != nullptr) *problem = document ? std::string() : reason;
  return document;
}

}  // namespace kvrsim
