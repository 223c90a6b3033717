#include "ImageWriter.h"

#include <new>

#include "PngWriter.h"
#include "PnmWriter.h"
#include "TiffWriter.h"

namespace kvrscan {

std::unique_ptr<ImageWriter> CreateImageWriter(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return std::unique_ptr<ImageWriter>(new (std::nothrow) PngWriter);
    case ImageFormat::Tiff:
      return std::unique_ptr<ImageWriter>(new (std::nothrow) TiffWriter);
    case ImageFormat::Pnm:
      return std::unique_ptr<ImageWriter>(new (std::nothrow) PnmWriter);
  }
  return nullptr;
}

}  // namespace kvrscan
