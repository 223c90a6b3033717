// JPEG writer (libjpeg-turbo): baseline 8-bit grey or YCbCr colour at a
// chosen quality, the resolution in the JFIF header (dots per inch). 16-bit
// scans are reduced to 8 bits, as JPEG holds 8-bit samples. Rows are
// compressed as they arrive. PDF pages embed the same stream (DCTDecode).
#pragma once

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include <vector>

#include "ImageWriter.h"

namespace kvrdoc {

class JpegWriter final : public ImageWriter {
 public:
  explicit JpegWriter(int quality) : quality_(quality) {}
  JpegWriter(const JpegWriter&) = delete;
  JpegWriter& operator=(const JpegWriter&) = delete;
  ~JpegWriter() override;

  int Begin(std::FILE* file, const PageDescription& image) override;
  int WriteRow(const uint8_t* row) override;
  int Finish() override;

  // libjpeg's error exit: keeps the message and jumps back to the call.
  static void OnJpegError(j_common_ptr common);

 private:
  struct ErrorManager {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    JpegWriter* writer;
  };

  int quality_;
  jpeg_compress_struct compress_ = {};
  ErrorManager errors_ = {};
  bool started_ = false;
  std::FILE* file_ = nullptr;
  PageDescription image_;
  uint32_t rowsWritten_ = 0;
  std::vector<uint8_t> reduced_;  // one row reduced to 8 bits
  std::string jpegError_;
};

}  // namespace kvrdoc
