#include "ImageWriter.h"

#include <new>

#include "OptionalWriters.h"
#include "PnmWriter.h"

namespace kvrscan {

bool FormatAvailable(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return PngWriterAvailable();
    case ImageFormat::Tiff:
      return TiffWriterAvailable();
    case ImageFormat::Pnm:
      return true;
  }
  return false;
}

std::string FormatUnavailableText(ImageFormat format) {
  const char* library = format == ImageFormat::Png ? "libpng" : "libtiff";
  return std::string(format == ImageFormat::Png ? "PNG" : "TIFF") +
         " output is not available: this kvrscan was built without " + library +
         "; write PNM instead (-o FILE.pnm or --format pnm)";
}

std::unique_ptr<ImageWriter> CreateImageWriter(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return CreatePngWriter();
    case ImageFormat::Tiff:
      return CreateTiffWriter();
    case ImageFormat::Pnm:
      return std::unique_ptr<ImageWriter>(new (std::nothrow) PnmWriter);
  }
  return nullptr;
}

}  // namespace kvrscan
