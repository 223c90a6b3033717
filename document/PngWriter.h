// PNG writer (libpng): 8- or 16-bit grey or RGB, 16-bit samples big-endian as
// PNG stores them, the resolution in the pHYs chunk (pixels per metre).
#pragma once

#include <png.h>

#include <vector>

#include "ImageWriter.h"

namespace kvrdoc {

class PngWriter final : public ImageWriter {
 public:
  PngWriter() = default;
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;
  ~PngWriter() override;

  int Begin(std::FILE* file, const PageDescription& image) override;
  int WriteRow(const uint8_t* row) override;
  int Finish() override;

  // libpng's error callback: keeps the message and jumps back to the call.
  static void OnPngError(png_structp png, png_const_charp message);

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  PageDescription image_;
  uint32_t rowsWritten_ = 0;
  std::vector<uint8_t> swapped_;  // one 16-bit row in big-endian order
  std::string pngError_;
};

// Pixels per metre for a resolution in dots per inch, rounded.
uint32_t PixelsPerMetre(uint32_t dpi);

}  // namespace kvrdoc
