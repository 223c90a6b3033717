// Streaming image writers: rows go to the file as they arrive, so a scan
// never holds its whole image in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "ImageFormat.h"

namespace kvrscan {

struct ImageDescription {
  uint32_t width = 0;          // pixels per row
  uint32_t height = 0;         // rows
  uint32_t channels = 3;       // 3 (R, G, B) or 1 (grey)
  uint32_t bitsPerSample = 8;  // 8 or 16
  uint32_t dpi = 300;          // stored in the file's metadata

  // Bytes of one row as the library delivers it.
  size_t RowBytes() const { return size_t{width} * channels * (bitsPerSample / 8); }
};

// One image being written. Rows are given in the library's layout: samples of
// a pixel in R, G, B order, 16-bit samples low byte first; each writer puts
// them into its format's byte order. Every operation returns 1 or 0; after a
// 0, ErrorText() says why in one line.
class ImageWriter {
 public:
  virtual ~ImageWriter() = default;

  // Starts the image on `file`, which stays owned by the caller and must stay
  // open until Finish or the writer's destruction.
  virtual int Begin(std::FILE* file, const ImageDescription& image) = 0;

  // Writes the next row (image.RowBytes() bytes).
  virtual int WriteRow(const uint8_t* row) = 0;

  // Completes the image after its last row and flushes it to `file`. Fails
  // when fewer rows than the height were written.
  virtual int Finish() = 0;

  const std::string& ErrorText() const { return error_; }

 protected:
  int Fail(std::string reason) {
    error_ = std::move(reason);
    return 0;
  }

  std::string error_;
};

// Whether this build can write `format` (PNM always; PNG, TIFF, JPEG and PDF
// when their libraries were found at build time).
bool FormatAvailable(ImageFormat format);

// The one-line reason given for a format this build cannot write.
std::string FormatUnavailableText(ImageFormat format);

// The JPEG quality when --jpeg-quality is not given.
constexpr int kDefaultJpegQuality = 85;

// A writer for a single-image `format` (not PDF, which is a document of
// pages: PdfDocument.h), or null when one cannot be allocated or the format
// is not available. `jpegQuality` (1 to 100) applies to JPEG.
std::unique_ptr<ImageWriter> CreateImageWriter(ImageFormat format,
                                               int jpegQuality = kDefaultJpegQuality);

// Reads the 16-bit sample at `bytes` (low byte first, as delivered).
inline uint16_t DeliveredSample16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

}  // namespace kvrscan
