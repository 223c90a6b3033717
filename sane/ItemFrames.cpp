/*
 * Turns one scanned page into frames and hands them out piece by piece. Load cuts or straightens
 * the page as asked, puts the samples in host order and starts the first frame. StartNext
 * describes the frame at next_, and Read copies from it until it is used up and then steps next_.
 * Cancel just sets a flag, so dropping the frames is left to the next StartNext or Read.
 */
#include "ItemFrames.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "document/ItemFinder.h"
#include "document/Straighten.h"
#include "document/TextSkew.h"

namespace kvrsane {
namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "sane_cancel stores a flag from a signal handler");


// --deskew's rule: by the text lines, else by the edges of the one page on
// the glass, else as scanned.
kvrdoc::PageImage Straightened(kvrdoc::PageImage page) {
  const kvrdoc::TextSkew skew = kvrdoc::FindTextSkew(page);
  if (skew.found && skew.angleDegrees != 0) return kvrdoc::RotateImage(page, skew.angleDegrees);
  const std::vector<kvrdoc::FoundItem> items = kvrdoc::FindItems(page);
  if (items.size() == 1 && items.front().angleDegrees != 0) {
    return kvrdoc::RotateImage(page, items.front().angleDegrees);
  }
  return page;
}

}  // namespace

SANE_Status ItemFrames::Load(kvrdoc::PageImage page, const ScanRequest& request) {
  Clear();
  if (request.framePerItem || request.crop) {
    const std::vector<kvrdoc::FoundItem> items = kvrdoc::FindItems(page);
    if (request.framePerItem) {
      if (items.empty()) return SANE_STATUS_NO_DOCS;
      for (const kvrdoc::FoundItem& item : items) frames_.push_back(kvrdoc::StraightenItem(page, item));
    } else if (items.empty()) {
      // Nothing to crop to: the glass as scanned (straightened if asked).
      frames_.push_back(request.deskew ? Straightened(std::move(page)) : std::move(page));
    } else {
      // Several items give one frame here: the area around them all.
      const kvrdoc::FoundItem area = items.size() == 1 ? items.front() : kvrdoc::BoundingArea(items);
      frames_.push_back(kvrdoc::StraightenItem(page, area));
    }
  } else {
    frames_.push_back(request.deskew ? Straightened(std::move(page)) : std::move(page));
  }
  // SANE wants host order.
  for (kvrdoc::PageImage& frame : frames_) {
    kvrdoc::DeliveredToHostOrder(frame.rows.data(), frame.rows.size(),
                                 frame.description.bitsPerSample);
  }
  return StartNext();
}

SANE_Status ItemFrames::StartNext() {
  delivering_ = false;
  // A cancel since the last read also ends the batch here. Clear resets the flag, so the start
  // after this one begins afresh.
  if (cancelled_.load() || next_ >= frames_.size()) {
    Clear();
    return SANE_STATUS_NO_DOCS;
  }
  const kvrdoc::PageDescription& d = frames_[next_].description;
  parameters_.format = d.channels == 3 ? SANE_FRAME_RGB : SANE_FRAME_GRAY;
  parameters_.last_frame = SANE_TRUE;
  parameters_.depth = static_cast<SANE_Int>(d.bitsPerSample);
  parameters_.pixels_per_line = static_cast<SANE_Int>(d.width);
  parameters_.bytes_per_line = static_cast<SANE_Int>(d.RowBytes());
  parameters_.lines = static_cast<SANE_Int>(d.height);
  offset_ = 0;
  delivering_ = true;
  return SANE_STATUS_GOOD;
}

SANE_Status ItemFrames::Read(SANE_Byte* data, SANE_Int maxLength, SANE_Int* length) {
  if (length != nullptr) *length = 0;
  if (data == nullptr || length == nullptr || maxLength <= 0) return SANE_STATUS_INVAL;
  if (cancelled_.load()) {
    // Clearing also lowers the flag, so CANCELLED is reported once and later reads here see EOF.
    Clear();
    return SANE_STATUS_CANCELLED;
  }
  if (!delivering_) return SANE_STATUS_EOF;
  const std::vector<uint8_t>& rows = frames_[next_].rows;
  // The end is reported by a call of its own: with 1000 bytes and a buffer of 600 the reads give
  // 600, then 400, then EOF. Only then does next_ move, so a frame not read to its end is started
  // again by the next StartNext.
  if (offset_ >= rows.size()) {
    delivering_ = false;
    ++next_;
    return SANE_STATUS_EOF;
  }
  const size_t count = std::min(rows.size() - offset_, static_cast<size_t>(maxLength));
  std::memcpy(data, rows.data() + offset_, count);
  offset_ += count;
  *length = static_cast<SANE_Int>(count);
  return SANE_STATUS_GOOD;
}

void ItemFrames::Clear() {
  frames_.clear();
  next_ = 0;
  offset_ = 0;
  delivering_ = false;
  cancelled_.store(false);
}

}  // namespace kvrsane
