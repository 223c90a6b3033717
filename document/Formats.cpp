/*
 * Answers questions about an output format from one constant table, kFormats. FormatFromName and
 * FormatFromPath search the rows for a name or suffix and yield an enumerator; the other functions
 * go from the enumerator back to its row through RowOf. A row's null create marks a document of
 * pages, which FormatHoldsPages reports and for which CreateImageWriter gives no writer.
 */
#include "Formats.h"

#include <array>
#include <cctype>
#include <new>

#include "ImageWriter.h"
#include "OptionalWriters.h"
#include "PageOcr.h"
#include "PdfDocument.h"
#include "PnmWriter.h"

namespace kvrdoc {
namespace {

// Takes and ignores a quality so that its signature fits FormatRow::create; only the JPEG wrapper
// passes the value on.
std::unique_ptr<ImageWriter> NewPngWriter(int) {
  return CreatePngWriter();
}
std::unique_ptr<ImageWriter> NewTiffWriter(int) {
  return CreateTiffWriter();
}
std::unique_ptr<ImageWriter> NewJpegWriter(int quality) {
  return CreateJpegWriter(quality);
}
std::unique_ptr<ImageWriter> NewPnmWriter(int) {
  return std::unique_ptr<ImageWriter>(new (std::nothrow) PnmWriter);
}
bool Always() {
  return true;
}

struct FormatRow {
  ImageFormat format;
  std::string_view label;                   // in messages ("PNG")
  std::array<std::string_view, 2> names;    // --format values; the first is its name
  std::array<std::string_view, 3> suffixes; // file suffixes; the first is written
  std::string_view library;                 // what a build needs to write it
  bool (*available)();
  // The writer of one image per file; null for a document of pages.
  std::unique_ptr<ImageWriter> (*create)(int jpegQuality);
  bool takesJpegQuality;
};

// The array size must grow with a new row. The order within names and suffixes matters, as entry 0
// is what FormatName and FormatSuffix return: TIFF is named "tiff" but its files get "tif".
constexpr std::array<FormatRow, 6> kFormats{{
    {ImageFormat::Png, "PNG", {"png"}, {"png"}, "libpng", PngWriterAvailable, NewPngWriter,
     false},
    {ImageFormat::Tiff, "TIFF", {"tiff", "tif"}, {"tif", "tiff"}, "libtiff", TiffWriterAvailable,
     NewTiffWriter, false},
    {ImageFormat::Pnm, "PNM", {"pnm"}, {"pnm", "ppm", "pgm"}, "nothing", Always, NewPnmWriter,
     false},
    {ImageFormat::Jpeg, "JPEG", {"jpeg", "jpg"}, {"jpg", "jpeg"}, "libjpeg", JpegWriterAvailable,
     NewJpegWriter, true},
    {ImageFormat::Pdf, "PDF", {"pdf"}, {"pdf"}, "zlib", PdfAvailable, nullptr, true},
    {ImageFormat::Text, "Text", {"txt", "text"}, {"txt"}, "Tesseract", OcrAvailable, nullptr,
     false},
}};

const FormatRow& RowOf(ImageFormat format) {
  for (const FormatRow& row : kFormats) {
    if (row.format == format) return row;
  }
  return kFormats[0];  // every enumerator has a row
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The cast keeps bytes above 127 from reaching tolower as negative values, for which its
    // behaviour is undefined.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

int FormatFromName(std::string_view name, ImageFormat& format) {
  for (const FormatRow& row : kFormats) {
    for (std::string_view known : row.names) {
      // Rows with a single name leave the second slot empty; without this check an empty `name`
      // would match PNG.
      if (!known.empty() && SameIgnoringCase(name, known)) {
        format = row.format;
        return 1;
      }
    }
  }
  return 0;
}

int FormatFromPath(std::string_view path, ImageFormat& format) {
  if (path == "-") {
    format = ImageFormat::Pnm;
    return 1;
  }
  for (const FormatRow& row : kFormats) {
    // For "scan.jpeg", "jpg" fails because the character before the last three is 'j', not a dot;
    // "jpeg" then finds the dot at index 4 and gives JPEG.
    for (std::string_view suffix : row.suffixes) {
      // A name of its own before the dot: ".png" alone is no PNG file name.
      if (!suffix.empty() && path.size() > suffix.size() + 1 &&
          path[path.size() - suffix.size() - 1] == '.' &&
          SameIgnoringCase(path.substr(path.size() - suffix.size()), suffix)) {
        format = row.format;
        return 1;
      }
    }
  }
  return 0;
}

std::string_view FormatName(ImageFormat format) {
  return RowOf(format).names[0];
}

std::string_view FormatSuffix(ImageFormat format) {
  return RowOf(format).suffixes[0];
}

bool FormatAvailable(ImageFormat format) {
  return RowOf(format).available();
}

// Does not check availability itself, so it is meant for a format that FormatAvailable has
// refused.
std::string FormatUnavailableText(ImageFormat format) {
  const FormatRow& row = RowOf(format);
  return std::string(row.label) + " output is not available: this build was made without " +
         std::string(row.library);
}

bool FormatTakesJpegQuality(ImageFormat format) {
  return RowOf(format).takesJpegQuality;
}

bool FormatHoldsPages(ImageFormat format) {
  return RowOf(format).create == nullptr;
}

std::unique_ptr<ImageWriter> CreateImageWriter(ImageFormat format, int jpegQuality) {
  const FormatRow& row = RowOf(format);
  // Both tests come before the call: create is null for PDF and text, and a writer whose library
  // is absent is not asked for.
  if (row.create == nullptr || !row.available()) return nullptr;
  return row.create(jpegQuality);
}

}  // namespace kvrdoc
