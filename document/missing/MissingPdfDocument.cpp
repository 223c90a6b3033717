// Stands in for the PDF writer (PdfDocument.cpp, PdfPageImage.cpp) in a
// build without zlib.
#include "PdfDocument.h"

namespace kvrdoc {

bool PdfAvailable() {
  return false;
}

bool PdfArchivalAvailable() {
  return false;
}

std::unique_ptr<PdfDocument> CreatePdfDocument(std::FILE*, const PdfSettings&,
                                               std::string& error) {
  error = "PDF output is not available: this build was made without zlib";
  return nullptr;
}

std::unique_ptr<ImageWriter> CreatePdfPageEncoder(int, EncodedPage&) {
  return nullptr;
}

}  // namespace kvrdoc
