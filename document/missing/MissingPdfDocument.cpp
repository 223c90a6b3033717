// Stands in for PdfDocument.cpp in a build without qpdf or libjpeg.
#include "PdfDocument.h"

namespace kvrdoc {

bool PdfAvailable() {
  return false;
}

std::unique_ptr<PdfDocument> CreatePdfDocument(int, std::string& error) {
  error = "PDF output is not available: this kvrscan was built without qpdf or libjpeg";
  return nullptr;
}

}  // namespace kvrdoc
