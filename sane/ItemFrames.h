// Frames made from a whole scan held in memory: one per item on the glass
// (the source "Flatbed (one image per item)"), the item cropped straight
// (swcrop), or the page straightened (swdeskew). sane_start delivers the next
// frame without scanning while frames are left, and NO_DOCS once none is.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

#include "SaneApi.h"
#include "ScanOptions.h"
#include "document/Page.h"

namespace kvrsane {

class ItemFrames {
 public:
  // Frames of an earlier scan wait for the next sane_start.
  bool Waiting() const { return next_ < frames_.size(); }
  // The frames of a scan are held: the next sane_start gives the next one,
  // or NO_DOCS after the last.
  bool Loaded() const { return !frames_.empty(); }
  // A frame is being delivered (started, not cancelled).
  bool Delivering() const { return delivering_ && !cancelled_.load(); }

  // Makes the frames of `page` as `request` asks and starts the first.
  // NO_DOCS when one image per item was asked for and the glass is empty.
  SANE_Status Load(kvrdoc::PageImage page, const ScanRequest& request);
  // Starts the next frame; NO_DOCS when none is left (the next start scans).
  SANE_Status StartNext();
  SANE_Status Read(SANE_Byte* data, SANE_Int maxLength, SANE_Int* length);
  // Async-signal-safe: one atomic store. The frame's next read reports
  // CANCELLED and the frames left are dropped.
  void Cancel() { cancelled_.store(true); }
  void Clear();
  const SANE_Parameters& Parameters() const { return parameters_; }

 private:
  std::vector<kvrdoc::PageImage> frames_;
  size_t next_ = 0;
  size_t offset_ = 0;  // bytes of the current frame delivered
  bool delivering_ = false;
  std::atomic<bool> cancelled_{false};
  SANE_Parameters parameters_{};
};

}  // namespace kvrsane
