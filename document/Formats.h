// The output formats: how a --format value or a file name selects one, what
// each is called, whether this build can write it, and its writer. Every
// fact about a format is one row of the table in Formats.cpp; adding a
// format is a writer and a row there (and its name in this enum).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kvrdoc {

class ImageWriter;

enum class ImageFormat { Png, Tiff, Pnm, Jpeg, Pdf, Text };

// The format named by a --format value ("png", "tiff"/"tif", "pnm",
// "jpeg"/"jpg", "pdf", "txt"/"text"; any case).
// Returns 1 and sets `format`, or 0 for an unknown name.
int FormatFromName(std::string_view name, ImageFormat& format);

// The format chosen by the suffix of an output path (.png, .tif/.tiff,
// .pnm/.ppm/.pgm, .jpg/.jpeg, .pdf, .txt; any case). "-" (standard output) gives PNM. Returns 0 when
// the suffix names none of them.
int FormatFromPath(std::string_view path, ImageFormat& format);

std::string_view FormatName(ImageFormat format);

// The file suffix for a format, without the dot ("png", "tif", "pnm", "jpg", "pdf").
std::string_view FormatSuffix(ImageFormat format);

// Whether this build can write `format` (PNM always; PNG, TIFF, JPEG and PDF
// when their libraries were found at build time).
bool FormatAvailable(ImageFormat format);

// The one-line reason given for a format this build cannot write ("PNG
// output is not available: this build was made without libpng"), true
// whichever front end shows it; the front end may add what to do instead.
std::string FormatUnavailableText(ImageFormat format);

// Whether a JPEG quality applies to `format` (JPEG, and PDF's page images).
bool FormatTakesJpegQuality(ImageFormat format);

// Whether `format` is a document of pages in one file (PDF, text) rather
// than one image per file.
bool FormatHoldsPages(ImageFormat format);

// The JPEG quality when none is given.
constexpr int kDefaultJpegQuality = 85;

// A writer for a single-image `format` (not PDF, which is a document of
// pages: PdfDocument.h), or null when one cannot be allocated or the format
// is not available. `jpegQuality` (1 to 100) applies to JPEG.
std::unique_ptr<ImageWriter> CreateImageWriter(ImageFormat format,
                                               int jpegQuality = kDefaultJpegQuality);

}  // namespace kvrdoc
