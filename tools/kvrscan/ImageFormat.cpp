/*
 * Maps text to an image format and back, using two fixed tables for the lookups. The text is
 * lowercased before the search, so table entries must be in lower case. A name has to match an
 * entry whole, while a path only has to end in one. A failed lookup returns 0 and leaves the
 * caller's format untouched.
 */
#include "ImageFormat.h"

#include <array>
#include <cctype>
#include <string>

namespace kvrscan {
namespace {

struct NamedFormat {
  std::string_view name;
  ImageFormat format;
};

constexpr std::array<NamedFormat, 7> kFormatNames{{
    {"png", ImageFormat::Png},   {"tiff", ImageFormat::Tiff}, {"tif", ImageFormat::Tiff},
    {"pnm", ImageFormat::Pnm},   {"jpeg", ImageFormat::Jpeg}, {"jpg", ImageFormat::Jpeg},
    {"pdf", ImageFormat::Pdf},
}};

constexpr std::array<NamedFormat, 9> kSuffixes{{
    {".png", ImageFormat::Png},   {".tif", ImageFormat::Tiff},  {".tiff", ImageFormat::Tiff},
    {".pnm", ImageFormat::Pnm},   {".ppm", ImageFormat::Pnm},   {".pgm", ImageFormat::Pnm},
    {".jpg", ImageFormat::Jpeg},  {".jpeg", ImageFormat::Jpeg}, {".pdf", ImageFormat::Pdf},
}};

std::string Lowercase(std::string_view text) {
  std::string lower(text);
  // The cast to unsigned char keeps bytes above 127 within the range tolower accepts, since a
  // plain char may be negative.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

int FormatFromName(std::string_view name, ImageFormat& format) {
  const std::string lower = Lowercase(name);
  for (const NamedFormat& entry : kFormatNames) {
    if (lower == entry.name) {
      format = entry.format;
      return 1;
    }
  }
  return 0;
}

int FormatFromPath(std::string_view path, ImageFormat& format) {
  if (path == "-") {
    format = ImageFormat::Pnm;
    return 1;
  }
  const std::string lower = Lowercase(path);
  for (const NamedFormat& entry : kSuffixes) {
    // The strict size test refuses a path that is nothing but a suffix: ".png" is 4 characters, as
    // long as its entry, and gives 0, while "a.png" gives Png.
    if (lower.size() > entry.name.size() && lower.ends_with(entry.name)) {
      format = entry.format;
      return 1;
    }
  }
  return 0;
}

std::string_view FormatName(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return "png";
    case ImageFormat::Tiff:
      return "tiff";
    case ImageFormat::Pnm:
      return "pnm";
    case ImageFormat::Jpeg:
      return "jpeg";
    case ImageFormat::Pdf:
      return "pdf";
  }
  return "?";
}

std::string_view FormatSuffix(ImageFormat format) {
  switch (format) {
    case ImageFormat::Tiff:
      return "tif";
    case ImageFormat::Jpeg:
      return "jpg";
    default:
      return FormatName(format);
  }
}

}  // namespace kvrscan
