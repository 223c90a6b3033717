// Straightening and cropping: the pixels of a rotated rectangle resampled
// into an upright image of its size (bicubic interpolation of every sample,
// 8 or 16 bits, grey or colour), so an item comes out straight with neither
// a border of the lid nor a strip of its picture lost. Where the rectangle
// reaches beyond the image the lid's white fills in.
#pragma once

#include "FoundItem.h"
#include "ImageView.h"

namespace kvrdoc {

// The rectangle `item` of `image`, turned upright (by -angle) and cropped to
// its size rounded to whole pixels. Same channels, depth and resolution.
Image StraightenItem(const ImageView& image, const FoundItem& item);

// The whole image turned by -angleDegrees about its centre, same size.
Image RotateImage(const ImageView& image, double angleDegrees);

}  // namespace kvrdoc
