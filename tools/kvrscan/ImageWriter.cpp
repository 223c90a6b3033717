/*
 * Answers three questions about an ImageFormat: whether this build can write it, what to tell the
 * user when it cannot, and which writer to create for it. Each answer is a switch over the format,
 * so a new format has to be added to every one. PNM needs no library, which makes it the
 * alternative that the refusal text can offer in any build.
 */
#include "ImageWriter.h"

#include <new>

#include "OptionalWriters.h"
#include "PdfDocument.h"
#include "PnmWriter.h"

namespace kvrscan {
namespace {

struct FormatLibrary {
  const char* format;
  const char* library;
};

FormatLibrary LibraryOf(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return {"PNG", "libpng"};
    case ImageFormat::Tiff:
      return {"TIFF", "libtiff"};
    case ImageFormat::Jpeg:
      return {"JPEG", "libjpeg"};
    case ImageFormat::Pdf:
      return {"PDF", "qpdf and libjpeg"};
    case ImageFormat::Pnm:
      break;
  }
  return {"PNM", "nothing"};
}

}  // namespace

bool FormatAvailable(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return PngWriterAvailable();
    case ImageFormat::Tiff:
      return TiffWriterAvailable();
    case ImageFormat::Jpeg:
      return JpegWriterAvailable();
    case ImageFormat::Pdf:
      return PdfAvailable();
    case ImageFormat::Pnm:
      return true;
  }
  return false;
}

std::string FormatUnavailableText(ImageFormat format) {
  const FormatLibrary named = LibraryOf(format);
  return std::string(named.format) + " output is not available: this kvrscan was built without " +
         named.library + "; write PNM instead (-o FILE.pnm or --format pnm)";
}

// PDF gives null here even when FormatAvailable says yes, so null alone does not mean that a
// library is absent.
std::unique_ptr<ImageWriter> CreateImageWriter(ImageFormat format, int jpegQuality) {
  switch (format) {
    case ImageFormat::Png:
      return CreatePngWriter();
    case ImageFormat::Tiff:
      return CreateTiffWriter();
    case ImageFormat::Jpeg:
      return CreateJpegWriter(jpegQuality);
    case ImageFormat::Pnm:
      return std::unique_ptr<ImageWriter>(new (std::nothrow) PnmWriter);
    case ImageFormat::Pdf:
      break;  // a document of pages: see PdfDocument
  }
  return nullptr;
}

}  // namespace kvrscan
