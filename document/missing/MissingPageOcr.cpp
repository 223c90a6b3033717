// Stands in for PageOcr.cpp in a build without Tesseract.
#include "PageOcr.h"

namespace kvrdoc {

bool OcrAvailable() {
  return false;
}

int CheckOcrLanguages(const std::string&, std::string& error) {
  error = "OCR is not available: this build was made without Tesseract (libtesseract-dev)";
  return 0;
}

std::unique_ptr<PageOcr> CreatePageOcr(const std::string& languages, std::string& error) {
  CheckOcrLanguages(languages, error);
  return nullptr;
}

}  // namespace kvrdoc
