// The backend's options: descriptors, values, and the scan they describe.
#pragma once

#include <cstdint>
#include <functional>

#include "SaneApi.h"

namespace kvrsane {

enum OptionIndex : SANE_Int {
  kOptionCount = 0,
  kStandardGroup,
  kMode,
  kDepth,
  kResolution,
  kPreview,
  kSource,
  kGeometryGroup,
  kTopLeftX,
  kTopLeftY,
  kBottomRightX,
  kBottomRightY,
  kSensorsGroup,
  kScanButton,
  kEnhancementGroup,
  kSoftwareCrop,
  kSoftwareDeskew,
  kOptionTotal
};

// The scan the options ask for, in the library's terms, with the SANE
// parameters it delivers.
struct ScanRequest {
  int32_t libraryMode = 0;  // SetParameter's mode: 0, 1, 3 or 4
  int32_t resolutionDpi = 0;
  int32_t leftPixels = 0;
  int32_t topLines = 0;
  int32_t pixelsPerLine = 0;  // 0 for an empty or inverted area
  int32_t lineCount = 0;
  SANE_Parameters parameters{};
  // What happens to the scan before it is delivered: one frame per item on
  // the glass (the source "Flatbed (one image per item)"), the item (or the
  // area of several) cropped straight (swcrop), the page straightened by its
  // text lines (swdeskew).
  bool framePerItem = false;
  bool crop = false;
  bool deskew = false;
  bool Processed() const { return framePerItem || crop || deskew; }
  bool AreaIsEmpty() const { return pixelsPerLine <= 0 || lineCount <= 0; }
};

class ScanOptions {
 public:
  // readButton reports (and consumes) a front-panel key press.
  explicit ScanOptions(std::function<bool()> readButton);

  const SANE_Option_Descriptor* Descriptor(SANE_Int option) const;
  SANE_Status Control(SANE_Int option, SANE_Action action, void* value, SANE_Int* info);
  ScanRequest Request() const;

 private:
  SANE_Status Set(SANE_Int option, void* value, SANE_Int* info);
  SANE_Status Get(SANE_Int option, void* value) const;

  std::function<bool()> readButton_;
  SANE_Option_Descriptor descriptors_[kOptionTotal];
  bool colour_ = true;
  SANE_Word depthBits_ = 8;
  SANE_Word resolutionDpi_ = 300;
  SANE_Bool preview_ = SANE_FALSE;
  SANE_Fixed area_[4] = {};  // tl-x, tl-y, br-x, br-y
  bool framePerItem_ = false;
  SANE_Bool crop_ = SANE_FALSE;
  SANE_Bool deskew_ = SANE_FALSE;
};

}  // namespace kvrsane
