// Output image formats and how a file name or a --format value selects one.
#pragma once

#include <string_view>

namespace kvrscan {

enum class ImageFormat { Png, Tiff, Pnm, Jpeg, Pdf };

// The format named by a --format value ("png", "tiff"/"tif", "pnm",
// "jpeg"/"jpg", "pdf"; any case).
// Returns 1 and sets `format`, or 0 for an unknown name.
int FormatFromName(std::string_view name, ImageFormat& format);

// The format chosen by the suffix of an output path (.png, .tif/.tiff,
// .pnm/.ppm/.pgm, .jpg/.jpeg, .pdf; any case). "-" (standard output) gives PNM. Returns 0 when
// the suffix names none of them.
int FormatFromPath(std::string_view path, ImageFormat& format);

std::string_view FormatName(ImageFormat format);

// The file suffix for a format, without the dot ("png", "tif", "pnm", "jpg", "pdf").
std::string_view FormatSuffix(ImageFormat format);

}  // namespace kvrscan
