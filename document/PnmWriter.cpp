/*
 * Writes a short text header and then the raw rows to the caller's stream. Begin keeps the stream
 * and sizes the swap buffer for 16-bit images, WriteRow writes one row, and Finish flushes once
 * rowsWritten_ has reached the height; the stream is not closed here.
 */
#include "PnmWriter.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace kvrdoc {
namespace {

std::string WriteFailure() {
  return std::string("cannot write the image: ") + std::strerror(errno);
}

}  // namespace

int PnmWriter::Begin(std::FILE* file, const PageDescription& image) {
  file_ = file;
  image_ = image;
  rowsWritten_ = 0;
  if (image.bitsPerSample == 16) {
    try {
      swapped_.resize(image.RowBytes());
    } catch (const std::bad_alloc&) {
      return Fail("out of memory for an image row");
    }
  }
  const char* magic = image.channels == 1 ? "P5" : "P6";
  const unsigned maxValue = image.bitsPerSample == 16 ? 65535u : 255u;
  // An 8-bit grey image of 2480 by 3508 gives P5, the comment line, "2480 3508" and 255; the
  // samples start right after the newline behind 255.
  if (std::fprintf(file_, "%s\n# resolution %u dpi\n%u %u\n%u\n", magic, image.dpi, image.width,
                   image.height, maxValue) < 0) {
    NoteWriteError(errno);
    return FailWriting(WriteFailure());
  }
  return 1;
}

int PnmWriter::WriteRow(const uint8_t* row) {
  if (rowsWritten_ == image_.height) return Fail("more rows than the image height");
  const size_t rowBytes = image_.RowBytes();
  const uint8_t* out = row;
  if (image_.bitsPerSample == 16) {
    for (size_t i = 0; i + 1 < rowBytes; i += 2) {
      // Low byte first becomes high byte first: 34 12 turns into 12 34.
      swapped_[i] = row[i + 1];
      swapped_[i + 1] = row[i];
    }
    out = swapped_.data();
  }
  if (std::fwrite(out, 1, rowBytes, file_) != rowBytes) {
    NoteWriteError(errno);
    return FailWriting(WriteFailure());
  }
  ++rowsWritten_;
  return 1;
}

int PnmWriter::Finish() {
  if (rowsWritten_ != image_.height) return Fail("the image is incomplete");
  if (std::fflush(file_) != 0) {
    NoteWriteError(errno);
    return FailWriting(WriteFailure());
  }
  return 1;
}

}  // namespace kvrdoc
