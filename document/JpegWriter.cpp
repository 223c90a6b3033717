/*
 * Compresses an image to JPEG row by row and turns libjpeg's error exits into return values. Begin
 * sets up the error manager and starts the stream, WriteRow feeds it one row at a time, and Finish
 * completes it once the row count equals the height. A libjpeg failure goes through OnJpegError,
 * which stores the message in jpegError_ and jumps back into the guarded function running at that
 * moment; this returns 0 and its caller reports the text. Each guarded function calls setjmp anew,
 * because the jump buffer is dead once the function that filled it has returned.
 */
#include "JpegWriter.h"

#include <cerrno>
#include <cstdio>
#include <new>

#include "OptionalWriters.h"
#include "SampleDepth.h"

namespace kvrdoc {

void JpegWriter::OnJpegError(j_common_ptr common) {
  const int systemError = errno;  // of the failed fwrite, when a write failed
  // The cast holds only while manager stays the first member of ErrorManager, so that both share
  // one address.
  auto* errors = reinterpret_cast<ErrorManager*>(common->err);
  if (errors->writer->file_ != nullptr && std::ferror(errors->writer->file_))
    errors->writer->NoteWriteError(systemError);
  char message[JMSG_LENGTH_MAX] = {};
  common->err->format_message(common, message);
  // An exception must not leave this callback through libjpeg's C frames, so a failed copy costs
  // the text and the jump still happens.
  try {
    errors->writer->jpegError_ = message;
  } catch (...) {
    errors->writer->jpegError_.clear();
  }
  std::longjmp(errors->jump, 1);
}

JpegWriter::~JpegWriter() {
  if (started_) jpeg_destroy_compress(&compress_);
}

// Each libjpeg call below sits in a function of its own whose only state
// across the jump is its arguments, as setjmp requires.
namespace {

int CreateGuarded(jpeg_compress_struct* compress, std::jmp_buf& jump) {
  if (setjmp(jump)) return 0;
  jpeg_create_compress(compress);
  return 1;
}

int StartGuarded(jpeg_compress_struct* compress, std::jmp_buf& jump, std::FILE* file,
                 const PageDescription& image, int quality) {
  if (setjmp(jump)) return 0;
  jpeg_stdio_dest(compress, file);
  compress->image_width = image.width;
  compress->image_height = image.height;
  compress->input_components = static_cast<int>(image.channels);
  compress->in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // Resets density and quality and derives the file's colour space from in_color_space, so it goes
  // after the input fields and before the settings below.
  jpeg_set_defaults(compress);
  jpeg_set_quality(compress, quality, TRUE);
  compress->density_unit = 1;  // dots per inch
  compress->X_density = static_cast<UINT16>(image.dpi);
  compress->Y_density = static_cast<UINT16>(image.dpi);
  jpeg_start_compress(compress, TRUE);
  return 1;
}

int WriteGuarded(jpeg_compress_struct* compress, std::jmp_buf& jump, const uint8_t* row) {
  if (setjmp(jump)) return 0;
  JSAMPROW rows[1] = {const_cast<JSAMPLE*>(row)};
  jpeg_write_scanlines(compress, rows, 1);
  return 1;
}

int FinishGuarded(jpeg_compress_struct* compress, std::jmp_buf& jump) {
  if (setjmp(jump)) return 0;
  jpeg_finish_compress(compress);
  return 1;
}

}  // namespace

int JpegWriter::Begin(std::FILE* file, const PageDescription& image) {
  image_ = image;
  file_ = file;
  rowsWritten_ = 0;
  if (image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION) {
    return Fail("the image is too large for JPEG (at most 65500 pixels a side)");
  }
  if (image.bitsPerSample == 16) {
    try {
      // WriteRow takes its sample count from this size: 1000 RGB pixels give 3000 samples, one
      // byte each.
      reduced_.resize(size_t{image.width} * image.channels);
    } catch (const std::bad_alloc&) {
      return Fail("out of memory for an image row");
    }
  }
  // jpeg_create_compress already reports errors through err, so the handler has to be in place
  // first.
  compress_.err = jpeg_std_error(&errors_.manager);
  errors_.manager.error_exit = &JpegWriter::OnJpegError;
  errors_.writer = this;
  if (!CreateGuarded(&compress_, errors_.jump)) {
    return Fail("cannot start the JPEG writer: " + jpegError_);
  }
  started_ = true;
  if (!StartGuarded(&compress_, errors_.jump, file, image, quality_)) {
    return FailWriting("cannot write the JPEG image: " + jpegError_);
  }
  return 1;
}

int JpegWriter::WriteRow(const uint8_t* row) {
  if (!started_) return Fail("the JPEG image was not started");
  if (rowsWritten_ == image_.height) return Fail("more rows than the image height");
  const uint8_t* samples = row;
  if (image_.bitsPerSample == 16) {
    ReduceRowTo8Bits(row, reduced_.size(), reduced_.data());
    samples = reduced_.data();
  }
  if (!WriteGuarded(&compress_, errors_.jump, samples)) {
    return FailWriting("cannot write the JPEG image: " + jpegError_);
  }
  ++rowsWritten_;
  return 1;
}

int JpegWriter::Finish() {
  if (!started_) return Fail("the JPEG image was not started");
  if (rowsWritten_ != image_.height) return Fail("the image is incomplete");
  if (!FinishGuarded(&compress_, errors_.jump)) {
    return FailWriting("cannot write the JPEG image: " + jpegError_);
  }
  // Buffered bytes can fail as late as this flush. The stream stays open, for its owner to close.
  if (std::fflush(file_) != 0 || std::ferror(file_)) {
    NoteWriteError(errno);
    return FailWriting("cannot write the JPEG image");
  }
  return 1;
}

bool JpegWriterAvailable() {
  return true;
}

std::unique_ptr<ImageWriter> CreateJpegWriter(int quality) {
  return std::unique_ptr<ImageWriter>(new (std::nothrow) JpegWriter(quality));
}

}  // namespace kvrdoc
