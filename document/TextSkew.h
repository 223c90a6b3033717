// The skew of a page of text from its text lines (Leptonica's search for the
// angle at which the lines' horizontal projection is sharpest), for pages
// whose paper edge cannot be seen on the lid.
#pragma once

#include "Page.h"

namespace kvrdoc {

struct TextSkew {
  bool found = false;        // text lines were found with confidence
  double angleDegrees = 0;   // the lines turn clockwise by this (y down)
};

// Searches angles within +-maxDegrees.
TextSkew FindTextSkew(const PageImage& page, double maxDegrees = 15);

}  // namespace kvrdoc
