/*
 * Encodes an image with libpng one row at a time: Begin makes the libpng structs and writes the
 * header, WriteRow puts 16-bit samples in PNG's byte order and hands the row on, Finish ends the
 * PNG and flushes the file. The calls that write run inside the guarded functions; on an error
 * OnPngError stores the text in pngError_ and jumps back there, the function returns 0, and the
 * method reports the failure. rowsWritten_ ties the calls together: rows past the height are
 * refused, and so is finishing early.
 */
#include "PngWriter.h"

#include <cerrno>

#include <cmath>
#include <new>

#include "OptionalWriters.h"

namespace kvrdoc {
namespace {

// Drops libpng's warnings; with no handler given, libpng would print them to stderr.
void IgnorePngWarning(png_structp, png_const_charp) {}

// libpng reports errors by jumping back to the setjmp of the call; each
// guarded step below keeps nothing but its arguments across that jump.

int StartImageGuarded(png_structp png, png_infop info, std::FILE* file,
                      const PageDescription& image) {
  // setjmp returns 0 when it is set and 1 after png_longjmp. Each guarded function sets it anew,
  // since a jump into a function that has already returned is undefined.
  if (setjmp(png_jmpbuf(png))) return 0;
  png_init_io(png, file);
  // Scans are noisy photographs (bench/README.md): zlib level 1 without row
  // filters keeps up with the scanner; filters make sensor noise larger, and
  // the adaptive choice among them costs a fifth of the encoding time.
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_IHDR(png, info, image.width, image.height, static_cast<int>(image.bitsPerSample),
               image.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  const uint32_t ppm = PixelsPerMetre(image.dpi);
  // At 300 dpi ppm is 11811 (300 / 0.0254 = 11811.02).
  png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
  png_write_info(png, info);
  return 1;
}

int WriteRowGuarded(png_structp png, png_const_bytep row) {
  if (setjmp(png_jmpbuf(png))) return 0;
  png_write_row(png, row);
  return 1;
}

int EndImageGuarded(png_structp png) {
  if (setjmp(png_jmpbuf(png))) return 0;
  png_write_end(png, nullptr);
  return 1;
}

}  // namespace

uint32_t PixelsPerMetre(uint32_t dpi) {
  return static_cast<uint32_t>(std::lround(dpi / 0.0254));
}

void PngWriter::OnPngError(png_structp png, png_const_charp message) {
  // Read first, as later calls may change errno.
  const int systemError = errno;  // of the failed fwrite, when a write failed
  auto* writer = static_cast<PngWriter*>(png_get_error_ptr(png));
  auto* file = static_cast<png_FILE_p>(png_get_io_ptr(png));
  if (file != nullptr && std::ferror(file)) writer->NoteWriteError(systemError);
  try {
    // Copying the text may throw, and an exception must not pass through libpng's C frames.
    writer->pngError_ = message;
  } catch (...) {
    writer->pngError_.clear();
  }
  // libpng requires that its error handler does not return.
  png_longjmp(png, 1);
}

PngWriter::~PngWriter() {
  if (png_ != nullptr) png_destroy_write_struct(&png_, &info_);
}

int PngWriter::Begin(std::FILE* file, const PageDescription& image) {
  image_ = image;
  rowsWritten_ = 0;
  if (image.bitsPerSample == 16) {
    try {
      // Sized here, so that WriteRow needs no allocation.
      swapped_.resize(image.RowBytes());
    } catch (const std::bad_alloc&) {
      return Fail("out of memory for an image row");
    }
  }
  png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, &PngWriter::OnPngError,
                                 &IgnorePngWarning);
  if (png_ == nullptr) return Fail("out of memory for the PNG writer");
  info_ = png_create_info_struct(png_);
  if (info_ == nullptr) return Fail("out of memory for the PNG writer");
  if (!StartImageGuarded(png_, info_, file, image)) {
    return FailWriting("cannot write the PNG image: " + pngError_);
  }
  return 1;
}

int PngWriter::WriteRow(const uint8_t* row) {
  if (png_ == nullptr) return Fail("the PNG image was not started");
  if (rowsWritten_ == image_.height) return Fail("more rows than the image height");
  const uint8_t* out = row;
  if (image_.bitsPerSample == 16) {
    const size_t rowBytes = image_.RowBytes();
    // A sample 0x1234 arrives as 34 12 and leaves as 12 34.
    for (size_t i = 0; i + 1 < rowBytes; i += 2) {
      swapped_[i] = row[i + 1];
      swapped_[i + 1] = row[i];
    }
    out = swapped_.data();
  }
  if (!WriteRowGuarded(png_, out)) return FailWriting("cannot write the PNG image: " + pngError_);
  ++rowsWritten_;
  return 1;
}

int PngWriter::Finish() {
  if (png_ == nullptr) return Fail("the PNG image was not started");
  if (rowsWritten_ != image_.height) return Fail("the image is incomplete");
  if (!EndImageGuarded(png_)) return FailWriting("cannot write the PNG image: " + pngError_);
  png_FILE_p file = static_cast<png_FILE_p>(png_get_io_ptr(png_));
  // Bytes may still sit in stdio's buffer, so a full disk can first show here.
  if (std::fflush(file) != 0 || std::ferror(file)) {
    NoteWriteError(errno);
    return FailWriting("cannot write the PNG image");
  }
  return 1;
}

bool PngWriterAvailable() {
  return true;
}

std::unique_ptr<ImageWriter> CreatePngWriter() {
  // Null when memory runs out, instead of an exception.
  return std::unique_ptr<ImageWriter>(new (std::nothrow) PngWriter);
}

}  // namespace kvrdoc
