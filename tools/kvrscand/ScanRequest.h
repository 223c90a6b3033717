// A scan as asked (every field optional, as clients send them) and the scan
// it is negotiated into against what the service offers: defaults filled in,
// a region slightly past the glass clamped unless the client insists, and
// anything outside the offer refused with the reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ScannerFacts.h"

namespace kvrscand {

struct AskedRegion {
  int32_t xOffset = 0;  // 1/300 inch from the glass's left edge
  int32_t yOffset = 0;  // 1/300 inch from its top edge
  int32_t width = 0;
  int32_t height = 0;
};

struct AskedScan {
  std::optional<AskedRegion> region;
  bool regionMustHonor = false;
  std::optional<std::string> regionUnits;
  std::optional<std::string> inputSource;
  std::optional<std::string> documentFormat;  // the newer element wins over the older
  std::optional<int32_t> xResolution;
  std::optional<int32_t> yResolution;
  std::optional<std::string> colorMode;
  std::optional<std::string> intent;
  std::optional<std::string> unreadable;  // an element whose value is no number
};

// The negotiated scan: what SetParameter and the writer are given.
struct ScanRequest {
  const ColorModeRow* mode = &kColorModes[0];
  int32_t dpi = kDefaultResolution;
  AskedRegion region;  // after clamping, in 1/300 inch
  int32_t leftPixels = 0;
  int32_t topPixels = 0;
  int32_t widthPixels = 0;
  int32_t heightPixels = 0;
  DocumentFormat format = DocumentFormat::Jpeg;

  // "RGB24 300dpi 0,0+3625x3779 image/jpeg", for the job log.
  std::string Describe() const;
};

// `asked` with the colour mode, resolution and format of `defaults` where it
// has none.
AskedScan WithDefaults(AskedScan asked, const AskedScan& defaults);

// Returns the scan, or nothing with `reason` set when the asked scan is
// outside the offer (answered 409). Without a format asked, JPEG if offered,
// else the first format offered.
std::optional<ScanRequest> NegotiateScan(const AskedScan& asked, const OfferedFormats& formats,
                                         std::string& reason);

}  // namespace kvrscand
