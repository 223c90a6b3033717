/*
 * Drives the scanner library for one glass and turns the image in memory into finished pages.
 * ScanGlass calls ScanArea once or twice, looks for items or text lines in the page it gets back,
 * and passes the straightened images to WriteToTarget. Items are measured in pixels of the page
 * they were found in, so AreaAround and Describe convert them to millimetres and add the origin of
 * the scanned area. A failure travels back as a GlassResult, whose default outcome, Written,
 * stands for success.
 */
#include "GlassScan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "KVRScanSDK.h"
#include "ScanArea.h"
#include "document/ImageWriter.h"
#include "document/ItemFinder.h"
#include "document/Straighten.h"
#include "document/TextSkew.h"

namespace kvrscan {
namespace {

using kvrdoc::FoundItem;

// A default GlassResult reads as success, so an empty glass has to set its outcome explicitly.
GlassResult EmptyGlass() {
  GlassResult result;
  result.outcome = GlassOutcome::Empty;
  return result;
}

using kvrdoc::PageImage;

constexpr double kMmPerInch = 25.4;
// Around the items found on the preview, the area scan adds this much on each
// side: the preview's error and the edge search on the area scan.
constexpr double kAreaMarginMm = 3.0;

// The order of the list does not matter, because ScanGlass searches it for the smallest value; it
// must not be empty, since that result is dereferenced.
constexpr int32_t kResolutions[] = {KVRSCAN_RESOLUTIONS};

// Check `failure` before using `page`, which is filled only when the scan succeeded; `area` is set
// either way.
struct Scanned {
  PageImage page;
  AreaMillimetres area;  // where on the glass it lies
  GlassResult failure;   // outcome Written when the scan succeeded
};

// One scan of `area` at `dpi` in the options' mode, held in memory.
Scanned ScanArea(const AreaMillimetres& area, int32_t dpi, int32_t mode,
                 const ProgressDisplay& progress) {
  Scanned scanned;
  scanned.area = area;
  AreaPixels pixels;
  std::string error;
  if (!ConvertArea(area, dpi, pixels, error) || !FitAreaToGlass(area, dpi, pixels, error)) {
    scanned.failure.outcome = GlassOutcome::Refused;
    scanned.failure.error = error;
    return scanned;
  }
  int32_t resolution = 0, width = 0, bytesPerLine = 0, lineCount = 0, linesPerBlock = 0;
  // GetParameter comes second because it reads back the geometry of the settings just made. That
  // geometry, not the requested pixels, sizes the page and the blocks below.
  if (!SetParameter(mode, dpi, pixels.left, pixels.top, pixels.pixelsPerLine, pixels.lineCount) ||
      !GetParameter(&resolution, &width, &bytesPerLine, &lineCount, &linesPerBlock) ||
      linesPerBlock <= 0) {
    scanned.failure.outcome = GlassOutcome::Refused;
    scanned.failure.error = "the scanner library refused the scan settings";
    return scanned;
  }
  kvrdoc::PageCollector collector;
  kvrdoc::PageDescription description;
  description.width = static_cast<uint32_t>(width);
  description.height = static_cast<uint32_t>(lineCount);
  // Modes 1 and 4 have one channel, modes 3 and 4 have 16-bit samples. Mode 3 thus takes 3 x 2 = 6
  // bytes a pixel and mode 4 takes 2.
  description.channels = (mode == 1 || mode == 4) ? 1 : 3;
  description.bitsPerSample = (mode == 3 || mode == 4) ? 16 : 8;
  description.dpi = static_cast<uint32_t>(dpi);
  // The library's rows go into the collector unchanged, so both sides must agree on the bytes per
  // row. The collector gets no file, as the page stays in memory until TakePage.
  if (description.RowBytes() != static_cast<size_t>(bytesPerLine) || !collector.Begin(nullptr, description)) {
    scanned.failure.outcome = GlassOutcome::Refused;
    scanned.failure.error = "the scanner library reports a line geometry that does not match the settings";
    return scanned;
  }
  const ScanGeometry geometry{lineCount, static_cast<size_t>(bytesPerLine), linesPerBlock};
  const PageResult result = ScanPage(collector, geometry, progress);
  if (result.outcome != PageOutcome::Scanned || !collector.Finish()) {
    scanned.failure.outcome = GlassOutcome::Scan;
    scanned.failure.scan = result;
    // Here the scan completed but Finish failed; without the new outcome the caller would get a
    // failed scan whose result still says Scanned.
    if (result.outcome == PageOutcome::Scanned) scanned.failure.scan.outcome = PageOutcome::WriteFailed;
    scanned.failure.lineCount = lineCount;
    scanned.failure.error = collector.ErrorText();
    return scanned;
  }
  scanned.page = collector.TakePage();
  return scanned;
}

double Millimetres(double pixels, uint32_t dpi) { return pixels * kMmPerInch / dpi; }

// The part of `scanned`'s area that holds `items` (found in its page), with
// the margin, kept within the area.
AreaMillimetres AreaAround(const Scanned& scanned, const std::vector<FoundItem>& items) {
  const FoundItem all = kvrdoc::BoundingArea(items);
  const uint32_t dpi = scanned.page.description.dpi;
  const AreaMillimetres& outer = scanned.area;
  // Edges are relative to the scanned area, whose own corner is 0. At 100 dpi, an item 300 pixels
  // wide centred at 200 spans 50 to 350 pixels, or 12.7 to 88.9 mm; the margin widens that to 9.7
  // to 91.9 mm.
  const double left = std::max(0.0, Millimetres(all.centreX - all.width / 2, dpi) - kAreaMarginMm);
  const double top = std::max(0.0, Millimetres(all.centreY - all.height / 2, dpi) - kAreaMarginMm);
  const double right =
      std::min(outer.width, Millimetres(all.centreX + all.width / 2, dpi) + kAreaMarginMm);
  const double bottom =
      std::min(outer.height, Millimetres(all.centreY + all.height / 2, dpi) + kAreaMarginMm);
  // Adding the outer corner turns the edges back into a position on the glass: with outer.left at
  // 10 mm, the example above gives left 19.7 and width 82.2.
  return AreaMillimetres{outer.left + left, outer.top + top, right - left, bottom - top};
}

// "Item 2: 85.0 x 55.0 mm at 150.1, 40.0 mm, turned -4.00 degrees -> item02.png"
void Describe(const char* what, int64_t number, const FoundItem& item, const Scanned& scanned,
              const std::string& name) {
  const uint32_t dpi = scanned.page.description.dpi;
  std::fprintf(stderr, "%s %lld: %.1f x %.1f mm at %.1f, %.1f mm, turned %.2f degrees -> %s\n",
               what, static_cast<long long>(number), Millimetres(item.width, dpi),
               Millimetres(item.height, dpi), scanned.area.left + Millimetres(item.centreX, dpi),
               scanned.area.top + Millimetres(item.centreY, dpi), item.angleDegrees, name.c_str());
}

// Returns 1 only once EndPage has completed the page. When BeginPage gives no writer there is no
// open page to discard.
int WriteToTarget(const PageImage& page, kvrdoc::PageTarget& target, int64_t number,
                  std::string& error) {
  kvrdoc::ImageWriter* writer = target.BeginPage(number, page.description, error);
  if (writer == nullptr) return 0;
  for (uint32_t y = 0; y < page.description.height; ++y) {
    if (!writer->WriteRow(page.Row(y))) {
      // The text is copied while the page is still open; the writer, lent by the target, is not
      // touched after DiscardPage.
      error = writer->ErrorText();
      target.DiscardPage();
      return 0;
    }
  }
  return target.EndPage(error);
}

}  // namespace

GlassResult ScanGlass(const Options& options, kvrdoc::PageTarget& target, int64_t& nextNumber,
                      const ProgressDisplay& progress) {
  const int32_t mode = LibraryMode(options.mode, options.depth);
  const bool findItems = options.split || options.crop;
  const int32_t lowest = *std::min_element(std::begin(kResolutions), std::end(kResolutions));
  Scanned scanned;
  std::vector<FoundItem> items;
  // At the lowest resolution a preview would cost a second pass without saving any area.
  if (findItems && options.resolution > lowest) {
    // The preview: colour (an item stands out in its darkest channel), 8 bits.
    const Scanned preview = ScanArea(options.area, lowest,
                                     LibraryMode(ColourMode::Colour, 8), progress);
    if (preview.failure.outcome != GlassOutcome::Written) return preview.failure;
    const std::vector<FoundItem> seen = kvrdoc::FindItems(preview.page);
    if (seen.empty()) return EmptyGlass();
    scanned = ScanArea(AreaAround(preview, seen), options.resolution, mode, progress);
  } else {
    scanned = ScanArea(options.area, options.resolution, mode, progress);
  }
  if (scanned.failure.outcome != GlassOutcome::Written) return scanned.failure;
  if (findItems) {
    // The preview's items cannot be reused: their pixels belong to another resolution and another
    // origin. This search may also come up empty although the preview saw something.
    items = kvrdoc::FindItems(scanned.page);
    if (items.empty()) return EmptyGlass();
  }

  GlassResult result;
  // The number advances only after a page is finished, so a failed page does not use one up, and
  // `written` still counts the pages before it.
  auto write = [&](const PageImage& page) {
    if (!WriteToTarget(page, target, nextNumber, result.error)) {
      result.outcome = GlassOutcome::WriteFailed;
      return false;
    }
    ++result.written;
    ++nextNumber;
    return true;
  };
  // Tested before crop, so split wins when both options are set.
  if (options.split) {
    for (const FoundItem& item : items) {
      // Must run before write, which advances nextNumber; the line therefore appears even if the
      // page then fails.
      Describe("Item", nextNumber, item, scanned, target.PageName(nextNumber));
      if (!write(kvrdoc::StraightenItem(scanned.page, item))) return result;
    }
    return result;
  }
  if (options.crop) {
    // One item straightened; several cropped to the upright area around them.
    const FoundItem area = items.size() == 1 ? items.front() : kvrdoc::BoundingArea(items);
    // The number printed here is the count of items, not the page number: three items give "Items
    // 3: ...".
    Describe(items.size() == 1 ? "Item" : "Items", static_cast<int64_t>(items.size()), area,
             scanned, target.PageName(nextNumber));
    // The return value can be ignored, as write has already stored a failure in `result`.
    write(kvrdoc::StraightenItem(scanned.page, area));
    return result;
  }
  // --deskew alone: by the text lines, else by the paper's edges when one
  // page lies on the glass, else left as scanned.
  const kvrdoc::TextSkew skew = kvrdoc::FindTextSkew(scanned.page);
  double angle = 0;
  const char* how = "no text lines or page edge found; left as scanned";
  if (skew.found) {
    angle = skew.angleDegrees;
    how = "by its text lines";
  } else if (const std::vector<FoundItem> pages = kvrdoc::FindItems(scanned.page); pages.size() == 1) {
    // With several items there is no single edge angle to turn the whole page by, so only exactly
    // one counts.
    angle = pages.front().angleDegrees;
    how = "by its edges";
  }
  std::fprintf(stderr, "Page straightened %s: turned %.2f degrees -> %s\n", how, angle,
               target.PageName(nextNumber).c_str());
  // An angle of exactly 0, whether measured or left from the start, writes the scanned pixels
  // without passing them through RotateImage.
  write(angle == 0 ? scanned.page : kvrdoc::RotateImage(scanned.page, angle));
  return result;
}

}  // namespace kvrscan
