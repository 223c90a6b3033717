// Stands in for TiffWriter.cpp in a build without libtiff.
#include "OptionalWriters.h"

namespace kvrdoc {

bool TiffWriterAvailable() {
  return false;
}

std::unique_ptr<ImageWriter> CreateTiffWriter() {
  return nullptr;
}

}  // namespace kvrdoc
