// Rows coded as PNG's row filters code them, which a PDF reader undoes for a
// Flate stream with /Predictor 15: each coded row is one filter-type byte
// and every sample's difference to its prediction (None, Sub: the sample one
// pixel to the left, Up: the one above, Average: the mean of the two). The
// filter is chosen row by row, the one whose differences have the smallest
// entropy: on scans they gather around zero where the page is smooth, and
// a run-length coder then stores them in fewer bits than the samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvrdoc {

class RowPredictor {
 public:
  // For rows of `rowBytes` 8-bit samples, `pixelBytes` per pixel. Throws
  // std::bad_alloc when its row buffers cannot be had.
  void Start(size_t rowBytes, size_t pixelBytes);

  // The coded form of the next row of the image: CodedBytes() bytes, valid
  // until the next call or Start.
  const uint8_t* Code(const uint8_t* row);

  size_t CodedBytes() const { return rowBytes_ + 1; }

 private:
  size_t rowBytes_ = 0;
  size_t pixelBytes_ = 0;
  std::vector<uint8_t> above_;      // the previous row; zeros before the first
  std::vector<uint8_t> candidates_; // one coded row per filter, side by side
};

}  // namespace kvrdoc
