// Stands in for ItemFinder.cpp, TextSkew.cpp and LeptonicaPix.cpp in a build
// without Leptonica: nothing is found, and PageAnalysisAvailable says so, so
// that the front ends refuse --split, --crop and --deskew with a message.
#include "ItemFinder.h"
#include "TextSkew.h"

namespace kvrdoc {

bool PageAnalysisAvailable() {
  return false;
}

std::vector<FoundItem> FindItems(const PageImage&, const FinderLimits&) {
  return {};
}

TextSkew FindTextSkew(const PageImage&, double) {
  return {};
}

}  // namespace kvrdoc
