// What the service offers: the platen in three-hundredths of an inch, the
// resolutions, colour modes and document formats, each one row of a table.
// Everything comes from the public header's glass size and resolution list,
// so the offer never exceeds what the library scans.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "KVRScanSDK.h"

namespace kvrscand {

// eSCL regions are in 1/300 inch at any resolution.
constexpr int32_t kRegionUnitsPerInch = 300;

// The glass, rounded down so that the advertised area never exceeds it.
constexpr int32_t kPlatenWidthUnits = KVRSCAN_GLASS_WIDTH_MM * 3000 / 254;    // 3625
constexpr int32_t kPlatenHeightUnits = KVRSCAN_GLASS_LENGTH_MM * 3000 / 254;  // 3779
// The smallest region worth a scan: 16/300 in (1.35 mm).
constexpr int32_t kMinRegionUnits = 16;

constexpr int32_t kResolutions[] = {KVRSCAN_RESOLUTIONS};
constexpr int32_t kDefaultResolution = 300;

struct ColorModeRow {
  std::string_view name;  // the eSCL ColorMode value
  int32_t exportMode;     // SetParameter's mode
  uint32_t channels;
  uint32_t bitsPerSample;
};

constexpr ColorModeRow kColorModes[] = {
    {"RGB24", 0, 3, 8},
    {"Grayscale8", 1, 1, 8},
    {"RGB48", 3, 3, 16},
    {"Grayscale16", 4, 1, 16},
};

enum class DocumentFormat { Jpeg, Png, Pdf };

struct DocumentFormatRow {
  DocumentFormat format;
  std::string_view mimeType;
  std::string_view suffix;
};

constexpr DocumentFormatRow kDocumentFormats[] = {
    {DocumentFormat::Jpeg, "image/jpeg", "jpg"},
    {DocumentFormat::Png, "image/png", "png"},
    {DocumentFormat::Pdf, "application/pdf", "pdf"},
};

// The formats a service offers, in the order of kDocumentFormats (all by
// default; the settings can leave some out).
using OfferedFormats = std::vector<DocumentFormat>;
OfferedFormats AllFormats();
bool Offers(const OfferedFormats& offered, DocumentFormat format);

// The rows by name; null when the name is not offered.
const ColorModeRow* FindColorMode(std::string_view name);
const DocumentFormatRow* FindDocumentFormat(std::string_view mimeType);
const DocumentFormatRow& FormatRow(DocumentFormat format);
bool ResolutionOffered(int32_t dpi);

// Pixels of a length in 1/300 inch at `dpi`, rounded down.
constexpr int32_t UnitsToPixels(int32_t units, int32_t dpi) {
  return static_cast<int32_t>(int64_t{units} * dpi / kRegionUnitsPerInch);
}

}  // namespace kvrscand
