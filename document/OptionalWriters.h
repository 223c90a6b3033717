// Writers of the formats that need a library at build time: PNG (libpng),
// TIFF (libtiff) and JPEG (libjpeg). A build without one of them links the file in missing/ in
// its place, so the format stays known to the options but is refused there.
#pragma once

#include <memory>

#include "ImageWriter.h"

namespace kvrdoc {

// Whether this build can write PNG; CreatePngWriter gives null when it cannot
// (or when the writer cannot be allocated).
bool PngWriterAvailable();
std::unique_ptr<ImageWriter> CreatePngWriter();

bool TiffWriterAvailable();
std::unique_ptr<ImageWriter> CreateTiffWriter();

// JPEG at `quality` (1 to 100).
bool JpegWriterAvailable();
std::unique_ptr<ImageWriter> CreateJpegWriter(int quality);

}  // namespace kvrdoc
