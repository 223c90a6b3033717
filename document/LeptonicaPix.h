// Leptonica images owned the C++ way, and the grey plane of a page reduced by
// block averaging as a Leptonica image.
#pragma once

#include <leptonica/allheaders.h>

#include <memory>
#include <vector>

#include "PagePlanes.h"

namespace kvrdoc {

struct PixDeleter {
  void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

struct BoxaDeleter {
  void operator()(BOXA* boxa) const { boxaDestroy(&boxa); }
};
using BoxaPtr = std::unique_ptr<BOXA, BoxaDeleter>;

struct PixaDeleter {
  void operator()(PIXA* pixa) const { pixaDestroy(&pixa); }
};
using PixaPtr = std::unique_ptr<PIXA, PixaDeleter>;

// Leptonica's messages stay off the tool's standard error.
void QuietLeptonica();

// The darkest sample of each pixel of `page` averaged over blocks of factor x
// factor pixels (the last block of a row or column over what remains), as an
// 8-bit Leptonica image.
PixPtr ReducedGreyPix(const PageImage& page, uint32_t factor);

}  // namespace kvrdoc
