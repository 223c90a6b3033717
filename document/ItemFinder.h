// Finding the items that lie on the glass (photos, cards, receipts, pages) in
// a scan of the white lid: each as a rotated rectangle in the scan's pixels.
//
// Leptonica does the image work on a grey plane reduced to about 100 dpi: the
// pixels darker than the lid, closed so that a faint paper edge becomes a
// closed outline, with every region the lid does not reach filled, opened so
// that dust and hairs go; items that touch are told apart where their union
// narrows (its distance function splits into separate cores, which then share
// the union out between them). Each region's rectangle is then refined on the
// full-resolution scan from where its sides meet the lid.
#pragma once

#include <vector>

#include "FoundItem.h"
#include "Page.h"

namespace kvrdoc {

struct FinderLimits {
  double shortestSideMm = 12;  // anything smaller is dust, not an item
  double smallestAreaMm2 = 300;
};

// Whether this build can find items and text lines (it needs Leptonica).
bool PageAnalysisAvailable();

// The items on `page` in reading order (top to bottom, then left to right).
// Empty for an empty glass or an image that is not valid.
std::vector<FoundItem> FindItems(const PageImage& page, const FinderLimits& limits = {});

}  // namespace kvrdoc
