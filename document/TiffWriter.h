// TIFF writer (libtiff): 8- or 16-bit grey or RGB, LZW with horizontal
// prediction, X/YResolution with ResolutionUnit inch. 16-bit samples are
// handed to libtiff as native values, which it stores in the byte order the
// file declares. TIFF needs a seekable file: for a pipe the image is built in
// an anonymous temporary file and copied out by Finish.
#pragma once

#include <tiffio.h>

#include <vector>

#include "ImageWriter.h"

namespace kvrdoc {

class TiffWriter final : public ImageWriter {
 public:
  TiffWriter() = default;
  TiffWriter(const TiffWriter&) = delete;
  TiffWriter& operator=(const TiffWriter&) = delete;
  ~TiffWriter() override;

  int Begin(std::FILE* file, const PageDescription& image) override;
  int WriteRow(const uint8_t* row) override;
  int Finish() override;

  // libtiff's per-image error callback: keeps the message for ErrorText.
  static int OnTiffError(TIFF* tiff, void* writer, const char* module, const char* format,
                         va_list arguments);

 private:
  int CopySpoolToTarget();

  TIFF* tiff_ = nullptr;
  std::FILE* target_ = nullptr;  // the caller's file
  std::FILE* spool_ = nullptr;   // temporary file when the target cannot seek
  PageDescription image_;
  uint32_t rowsWritten_ = 0;
  std::vector<uint8_t> row_;  // libtiff may change the row it is given
  std::string tiffError_;
};

}  // namespace kvrdoc
