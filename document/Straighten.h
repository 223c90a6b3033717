// Straightening and cropping: the pixels of a rotated rectangle resampled
// into an upright image of its size (bicubic interpolation of every sample,
// 8 or 16 bits, grey or colour), so an item comes out straight with neither
// a border of the lid nor a strip of its picture lost. Where the rectangle
// reaches beyond the image the lid's white fills in.
#pragma once

#include "FoundItem.h"
#include "Page.h"

namespace kvrdoc {

// The rectangle `item` of `page`, turned upright (by -angle) and cropped to
// its size rounded to whole pixels. Same channels, depth and resolution.
PageImage StraightenItem(const PageImage& page, const FoundItem& item);

// The whole image turned by -angleDegrees about its centre, same size.
PageImage RotateImage(const PageImage& page, double angleDegrees);

}  // namespace kvrdoc
