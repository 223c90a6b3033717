/*
 * Writes one image through libtiff onto a stdio stream that the caller owns. Begin picks the sink,
 * the target itself or a temporary spool, and sets the tags; WriteRow must then be called once for
 * each row, and Finish flushes, closes the TIFF and copies the spool out if there is one. The
 * small callbacks turn libtiff's file access into stdio calls. An error reaches the caller in two
 * parts: libtiff's text in tiffError_ and the system's error number in t_writeError.
 */
#include "TiffWriter.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <new>

#include "FilePlatform.h"
#include "OptionalWriters.h"

namespace kvrdoc {
namespace {

// Above this many bytes of samples the image is written as BigTIFF, whose
// offsets are 64-bit; compressed data may outgrow the raw size a little.
constexpr uint64_t kClassicTiffLimitBytes = uint64_t{2} << 30;

std::FILE* AsFile(thandle_t handle) {
  return static_cast<std::FILE*>(handle);
}

tmsize_t ReadFile(thandle_t handle, void* buffer, tmsize_t size) {
  return static_cast<tmsize_t>(std::fread(buffer, 1, static_cast<size_t>(size), AsFile(handle)));
}

// The system's error of the last write libtiff asked for that fell short,
// kept for the writer on this thread (libtiff reports its own text).
thread_local int t_writeError = 0;

tmsize_t WriteFile(thandle_t handle, void* buffer, tmsize_t size) {
  const size_t written = std::fwrite(buffer, 1, static_cast<size_t>(size), AsFile(handle));
  // Falls back to EIO so that a short write leaves a nonzero value, since zero means that no write
  // has failed.
  if (written != static_cast<size_t>(size)) t_writeError = errno != 0 ? errno : EIO;
  return static_cast<tmsize_t>(written);
}

// libtiff expects the new position back, which fseeko does not return, so it is asked for
// separately; -1 reports failure.
toff_t SeekFile(thandle_t handle, toff_t offset, int whence) {
  if (fseeko(AsFile(handle), static_cast<off_t>(offset), whence) != 0)
    return static_cast<toff_t>(-1);
  return static_cast<toff_t>(ftello(AsFile(handle)));
}

int CloseFile(thandle_t) {
  return 0;
}  // the file belongs to the caller

// Measures by seeking to the end and then returns to the old position, because libtiff goes on
// reading or writing from where it was. A failure counts as size 0.
toff_t FileSize(thandle_t handle) {
  std::FILE* file = AsFile(handle);
  const off_t here = ftello(file);
  if (here < 0 || fseeko(file, 0, SEEK_END) != 0) return 0;
  const off_t end = ftello(file);
  fseeko(file, here, SEEK_SET);
  return end < 0 ? 0 : static_cast<toff_t>(end);
}

// Returning 0 says that the file cannot be mapped, so libtiff uses the read callback instead.
int MapFile(thandle_t, void**, toff_t*) {
  return 0;
}
void UnmapFile(thandle_t, void*, toff_t) {}

int IgnoreTiffWarning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

// libtiff seeks back to fix up offsets: only a regular file can take that
// (a device may accept the seeks and ignore them); anything else is spooled.
bool IsSeekable(std::FILE* file) {
  struct stat info {};
  return fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && ftello(file) >= 0 &&
         fseeko(file, 0, SEEK_CUR) == 0;
}

}  // namespace

int TiffWriter::OnTiffError(TIFF*, void* writer, const char* module, const char* format,
                            va_list arguments) {
  char message[256];
  std::vsnprintf(message, sizeof message, format, arguments);
  auto* self = static_cast<TiffWriter*>(writer);
  // This is called from inside libtiff's C code, which an exception must not cross. If there is no
  // memory for the text, the message is left empty.
  try {
    self->tiffError_ = module != nullptr ? std::string(module) + ": " + message : message;
  } catch (...) {
    self->tiffError_.clear();
  }
  // A nonzero result marks the error as handled, which keeps libtiff from passing it on to its
  // global handler and printing it.
  return 1;
}

// TIFFClose may still write through the callbacks, so it has to come before the spool is closed,
// and the caller's file must still be open if the writer is destroyed before Finish. The target
// itself is not closed here.
TiffWriter::~TiffWriter() {
  if (tiff_ != nullptr) TIFFClose(tiff_);
  if (spool_ != nullptr) std::fclose(spool_);
}

int TiffWriter::Begin(std::FILE* file, const PageDescription& image) {
  target_ = file;
  image_ = image;
  rowsWritten_ = 0;
  try {
    row_.resize(image.RowBytes());
  } catch (const std::bad_alloc&) {
    return Fail("out of memory for an image row");
  }
  std::FILE* sink = file;
  if (!IsSeekable(file)) {
    std::string reason;
    if (!platform::CreateTemporaryFile(spool_, reason)) {
      spool_ = nullptr;
      return Fail("cannot create a temporary file for the TIFF image: " + reason);
    }
    sink = spool_;
  }
  const uint64_t sampleBytes = uint64_t{image.RowBytes()} * image.height;
  // "8" selects BigTIFF and "m" turns memory mapping off. An 8-bit RGB image of 30000 by 24000 has
  // 2,160,000,000 bytes of samples, above the limit of 2,147,483,648, and so becomes BigTIFF.
  const char* mode = sampleBytes > kClassicTiffLimitBytes ? "w8m" : "wm";

  TIFFOpenOptions* openOptions = TIFFOpenOptionsAlloc();
  if (openOptions == nullptr) return Fail("out of memory for the TIFF writer");
  // The handlers are attached to the options rather than set afterwards, so that an error during
  // the open itself already lands in tiffError_. The options can be freed as soon as the open
  // returns.
  TIFFOpenOptionsSetErrorHandlerExtR(openOptions, &TiffWriter::OnTiffError, this);
  TIFFOpenOptionsSetWarningHandlerExtR(openOptions, &IgnoreTiffWarning, nullptr);
  tiff_ = TIFFClientOpenExt("kvrscan", mode, sink, ReadFile, WriteFile, SeekFile, CloseFile,
                            FileSize, MapFile, UnmapFile, openOptions);
  TIFFOpenOptionsFree(openOptions);
  if (tiff_ == nullptr) return Fail("cannot start the TIFF image: " + tiffError_);

  const bool grey = image.channels == 1;
  // The order matters: the predictor tag is known to libtiff only once LZW has been chosen, and
  // the default strip size is worked out from the width, depth and channels set before it. The
  // chain stops at the first tag that fails.
  const bool tagsSet =
      TIFFSetField(tiff_, TIFFTAG_IMAGEWIDTH, image.width) &&
      TIFFSetField(tiff_, TIFFTAG_IMAGELENGTH, image.height) &&
      TIFFSetField(tiff_, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(image.bitsPerSample)) &&
      TIFFSetField(tiff_, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(image.channels)) &&
      TIFFSetField(tiff_, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB) &&
      TIFFSetField(tiff_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
      TIFFSetField(tiff_, TIFFTAG_COMPRESSION, COMPRESSION_LZW) &&
      TIFFSetField(tiff_, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
      TIFFSetField(tiff_, TIFFTAG_XRESOLUTION, static_cast<double>(image.dpi)) &&
      TIFFSetField(tiff_, TIFFTAG_YRESOLUTION, static_cast<double>(image.dpi)) &&
      TIFFSetField(tiff_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
      TIFFSetField(tiff_, TIFFTAG_SOFTWARE, "kvrscan " KVRSCAN_VERSION) &&
      TIFFSetField(tiff_, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff_, 0));
  if (!tagsSet) return Fail("cannot start the TIFF image: " + tiffError_);
  return 1;
}

int TiffWriter::WriteRow(const uint8_t* row) {
  if (tiff_ == nullptr) return Fail("the TIFF image was not started");
  if (rowsWritten_ == image_.height) return Fail("more rows than the image height");
  const size_t rowBytes = image_.RowBytes();
  if (image_.bitsPerSample == 16) {
    for (size_t i = 0; i + 1 < rowBytes; i += 2) {
      // Each sample is rebuilt as a native value and copied with memcpy, as the byte buffer
      // promises no alignment for 16-bit access.
      const uint16_t sample = DeliveredSample16(row + i);
      std::memcpy(row_.data() + i, &sample, sizeof sample);
    }
  } else {
    std::memcpy(row_.data(), row, rowBytes);
  }
  // Cleared first so that a nonzero value afterwards belongs to this call. libtiff may hold rows
  // back until a strip is full, so a failure can show up some rows after the one that caused it.
  t_writeError = 0;
  if (TIFFWriteScanline(tiff_, row_.data(), rowsWritten_, 0) != 1) {
    if (t_writeError != 0) NoteWriteError(t_writeError);
    return FailWriting("cannot write the TIFF image: " + tiffError_);
  }
  ++rowsWritten_;
  return 1;
}

int TiffWriter::Finish() {
  if (tiff_ == nullptr) return Fail("the TIFF image was not started");
  if (rowsWritten_ != image_.height) return Fail("the image is incomplete");
  t_writeError = 0;
  // TIFFClose returns nothing, so the flush before it is what reveals a failed write. Clearing
  // tiff_ afterwards keeps the destructor from closing it again and makes later calls fail
  // cleanly.
  const int flushed = TIFFFlush(tiff_);
  TIFFClose(tiff_);
  tiff_ = nullptr;
  if (flushed != 1) {
    if (t_writeError != 0) NoteWriteError(t_writeError);
    return FailWriting("cannot write the TIFF image: " + tiffError_);
  }
  std::FILE* sink = spool_ != nullptr ? spool_ : target_;
  // libtiff's data may still sit in the stdio buffer; a full disk may be noticed only when that is
  // flushed.
  if (std::fflush(sink) != 0 || std::ferror(sink)) {
    NoteWriteError(errno);
    return FailWriting(std::string("cannot write the TIFF image: ") + std::strerror(errno));
  }
  return spool_ != nullptr ? CopySpoolToTarget() : 1;
}

int TiffWriter::CopySpoolToTarget() {
  if (fseeko(spool_, 0, SEEK_SET) != 0) {
    return Fail(std::string("cannot read back the TIFF image: ") + std::strerror(errno));
  }
  char chunk[65536];
  size_t got = 0;
  // fread returns 0 both at the end and on an error, so ferror decides after the loop which it
  // was. On the early returns the spool stays open for the destructor to close.
  while ((got = std::fread(chunk, 1, sizeof chunk, spool_)) > 0) {
    if (std::fwrite(chunk, 1, got, target_) != got) {
      NoteWriteError(errno);
      return FailWriting(std::string("cannot write the TIFF image: ") + std::strerror(errno));
    }
  }
  if (std::ferror(spool_)) return Fail("cannot read back the TIFF image");
  if (std::fflush(target_) != 0) {
    NoteWriteError(errno);
    return FailWriting(std::string("cannot write the TIFF image: ") + std::strerror(errno));
  }
  std::fclose(spool_);
  spool_ = nullptr;
  return 1;
}

bool TiffWriterAvailable() {
  return true;
}

std::unique_ptr<ImageWriter> CreateTiffWriter() {
  return std::unique_ptr<ImageWriter>(new (std::nothrow) TiffWriter);
}

}  // namespace kvrdoc
