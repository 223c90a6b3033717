// Stands in for JpegWriter.cpp in a build without libjpeg.
#include "OptionalWriters.h"

namespace kvrdoc {

bool JpegWriterAvailable() {
  return false;
}

std::unique_ptr<ImageWriter> CreateJpegWriter(int) {
  return nullptr;
}

}  // namespace kvrdoc
