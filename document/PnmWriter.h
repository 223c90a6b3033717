// PNM writer: binary PGM (P5) for grey, PPM (P6) for colour, samples
// big-endian as the format requires; the resolution goes in a comment line.
#pragma once

#include <vector>

#include "ImageWriter.h"

namespace kvrdoc {

class PnmWriter final : public ImageWriter {
 public:
  int Begin(std::FILE* file, const PageDescription& image) override;
  int WriteRow(const uint8_t* row) override;
  int Finish() override;

 private:
  std::FILE* file_ = nullptr;
  PageDescription image_;
  uint32_t rowsWritten_ = 0;
  std::vector<uint8_t> swapped_;  // one 16-bit row in big-endian order
};

}  // namespace kvrdoc
