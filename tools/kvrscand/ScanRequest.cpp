/*
 * Turns what a client asked for into complete scan settings, or into a refusal with its reason.
 * WithDefaults fills gaps from a second set of wishes; NegotiateScan then checks each value
 * against what is offered and leaves the ScanRequest's initial value where nothing was asked.
 * Values are matched exactly, and only a region may be adjusted, by cutting it to the glass.
 * Pixels are computed last because they need both the final region and the final resolution.
 */
#include "ScanRequest.h"

#include <algorithm>

namespace kvrscand {

namespace {

constexpr std::string_view kRegionUnits = "escl:ThreeHundredthsOfInches";

// A region is taken when it overlaps the glass; parts past the glass are cut
// off unless the client said the region must be honoured as given.
bool FitRegion(const AskedRegion& asked, bool mustHonor, AskedRegion& fitted,
               std::string& reason) {
  if (asked.xOffset < 0 || asked.yOffset < 0 || asked.width <= 0 || asked.height <= 0) {
    reason = "the region has a negative offset or no size";
    return false;
  }
  if (asked.xOffset >= kPlatenWidthUnits || asked.yOffset >= kPlatenHeightUnits) {
    reason = "the region starts off the glass";
    return false;
  }
  fitted = asked;
  // Summed in 64 bits, since an offset plus a client's huge width could overflow 32.
  const int64_t right = int64_t{asked.xOffset} + asked.width;
  const int64_t bottom = int64_t{asked.yOffset} + asked.height;
  if (right > kPlatenWidthUnits || bottom > kPlatenHeightUnits) {
    if (mustHonor) {
      reason = "the region reaches past the glass";
      return false;
    }
    // The offset stays and only the size shrinks: on a glass 2550 units wide, offset 2500 with
    // width 100 ends at 2600 and is cut to 50. The start was checked to be on the glass, so the
    // result is above zero.
    fitted.width = static_cast<int32_t>(std::min<int64_t>(right, kPlatenWidthUnits) - asked.xOffset);
    fitted.height = static_cast<int32_t>(std::min<int64_t>(bottom, kPlatenHeightUnits) - asked.yOffset);
  }
  // Tested after the cut, so a sliver left at the edge is refused as well.
  if (fitted.width < kMinRegionUnits || fitted.height < kMinRegionUnits) {
    reason = "the region is smaller than the smallest scan";
    return false;
  }
  return true;
}

}  // namespace

std::string ScanRequest::Describe() const {
  // Gives the region as x,y+WIDTHxHEIGHT in region units, not pixels. `mode` must not be null.
  return std::string(mode->name) + " " + std::to_string(dpi) + "dpi " +
         std::to_string(region.xOffset) + "," + std::to_string(region.yOffset) + "+" +
         std::to_string(region.width) + "x" + std::to_string(region.height) + " " +
         std::string(FormatRow(format).mimeType);
}

AskedScan WithDefaults(AskedScan asked, const AskedScan& defaults) {
  if (!asked.colorMode) asked.colorMode = defaults.colorMode;
  if (!asked.documentFormat) asked.documentFormat = defaults.documentFormat;
  // The two resolutions are filled as a pair. Filling only a missing one could join an asked 300
  // with a default 600, which NegotiateScan refuses as unequal.
  if (!asked.xResolution && !asked.yResolution) {
    asked.xResolution = defaults.xResolution;
    asked.yResolution = defaults.yResolution;
  }
  return asked;
}

std::optional<ScanRequest> NegotiateScan(const AskedScan& asked, const OfferedFormats& formats,
                                         std::string& reason) {
  ScanRequest scan;
  if (asked.unreadable) {
    reason = *asked.unreadable + " is not a whole number";
    return std::nullopt;
  }
  if (formats.empty()) {
    reason = "no document format is offered";
    return std::nullopt;
  }
  // The format used when none is asked for. front() relies on the empty check above.
  scan.format = Offers(formats, DocumentFormat::Jpeg) ? DocumentFormat::Jpeg : formats.front();
  if (asked.inputSource && *asked.inputSource != "Platen") {
    reason = "input source " + *asked.inputSource + " is not offered (only Platen)";
    return std::nullopt;
  }
  if (asked.colorMode) {
    scan.mode = FindColorMode(*asked.colorMode);
    if (scan.mode == nullptr) {
      reason = "colour mode " + *asked.colorMode + " is not offered";
      return std::nullopt;
    }
  }
  if (asked.documentFormat) {
    const DocumentFormatRow* row = FindDocumentFormat(*asked.documentFormat);
    if (row == nullptr || !Offers(formats, row->format)) {
      reason = "document format " + *asked.documentFormat + " is not offered";
      return std::nullopt;
    }
    scan.format = row->format;
  }
  // One resolution stands for both; a preview without one takes the lowest.
  const std::optional<int32_t> x = asked.xResolution ? asked.xResolution : asked.yResolution;
  const std::optional<int32_t> y = asked.yResolution ? asked.yResolution : asked.xResolution;
  // Each value has stood in for the other, so both are set or neither is: 300 alone becomes
  // 300x300, while 300x600 is refused.
  if (x && y) {
    if (*x != *y || !ResolutionOffered(*x)) {
      reason = "resolution " + std::to_string(*x) + "x" + std::to_string(*y) + " is not offered";
      return std::nullopt;
    }
    scan.dpi = *x;
  } else if (asked.intent && *asked.intent == "Preview") {
    scan.dpi = kResolutions[0];
  }
  // Units left out are taken to be the offered ones.
  if (asked.regionUnits && *asked.regionUnits != kRegionUnits) {
    reason = "region units " + *asked.regionUnits + " are not offered";
    return std::nullopt;
  }
  const AskedRegion whole{0, 0, kPlatenWidthUnits, kPlatenHeightUnits};
  if (!FitRegion(asked.region.value_or(whole), asked.regionMustHonor, scan.region, reason))
    return std::nullopt;
  scan.leftPixels = UnitsToPixels(scan.region.xOffset, scan.dpi);
  scan.topPixels = UnitsToPixels(scan.region.yOffset, scan.dpi);
  scan.widthPixels = UnitsToPixels(scan.region.width, scan.dpi);
  scan.heightPixels = UnitsToPixels(scan.region.height, scan.dpi);
  // The smallest-size test was in region units, but the pixel count also depends on the
  // resolution. A returned request has at least one pixel each way.
  if (scan.widthPixels < 1 || scan.heightPixels < 1) {
    reason = "the region holds no pixel at this resolution";
    return std::nullopt;
  }
  return scan;
}

}  // namespace kvrscand
