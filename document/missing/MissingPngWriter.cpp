// Stands in for PngWriter.cpp in a build without libpng.
#include "OptionalWriters.h"

namespace kvrdoc {

bool PngWriterAvailable() {
  return false;
}

std::unique_ptr<ImageWriter> CreatePngWriter() {
  return nullptr;
}

}  // namespace kvrdoc
