#include "cache/Delivery.h"

#include <algorithm>

#include "cache/DataCache.h"
#include "cache/ScanSession.h"
#include "datapath/LineReorder.h"

namespace kvr {
namespace {

// How the scan's lines reach the caller.
struct DeliveredLayout {
  bool grey = false;
  uint32_t eightBit = 1;
  uint32_t firstPixel = 0;     // pixelOffset
  uint32_t pixels = 0;         // W
  uint32_t lineBytes = 0;      // S
  ComponentOrder order = ComponentOrder::RedGreenBlue;
};

// The layout of the scan's plan; false when it describes no window that
// lies inside the raw line, so nothing may be copied.
bool LayoutOfPlan(const ScanPlan& plan, uint8_t colourOrder, DeliveredLayout* layout) {
  const PassFormat& raw = plan.imagePass;
  if (raw.sampleBytes != 1 && raw.sampleBytes != 2) return false;
  if (raw.planes != 1 && raw.planes != 3) return false;
  if (raw.lineBytes == 0 || raw.lineBytes > plan.cache.blockBytes) return false;
  layout->grey = raw.planes == 1;
  layout->eightBit = raw.sampleBytes == 1 ? 1 : 0;
  layout->firstPixel = plan.window.firstPixel;
  layout->pixels = plan.window.pixels;
  const uint32_t pixelBytes = raw.sampleBytes * raw.planes;
  const uint32_t rawPixels = raw.lineBytes / pixelBytes / 3 * 3;
  if (uint64_t{layout->firstPixel} + layout->pixels > rawPixels) return false;
  layout->lineBytes = plan.window.lineBytes;
  // Any non-zero order exchanges the first and third component, in both
  // colour depths.
  layout->order = colourOrder != 0 ? ComponentOrder::BlueGreenRed
                                   : ComponentOrder::RedGreenBlue;
  return true;
}

// The callback may call the exports back; while it runs those that would
// end or change the scan are refused (api/Library.cpp), so the session and
// its cache stay as this call left them.
void ReportProgress(ScanSession& session, uint32_t percent) {
  const ProgressCallback callback = session.progressCallback();
  if (callback == nullptr) return;
  session.NoteProgressCallback(true);
  const int32_t answer = callback(percent, 100);
  session.NoteProgressCallback(false);
  if (answer == 0) session.RequestCancel();
}

enum class Wait { Ready, Cancelled, ScanEnded };

// Waits for a head block while the writer runs: woken when it caches a
// block, ends, or a cancel comes. Once the writer has ended, one more look
// catches its last block; if that finds nothing the scan holds no more
// lines for this call. A cache file cut from outside holds no more lines
// either: what is left of it would be zeros or beyond its end.
Wait WaitForHeadBlock(ScanSession& session, const uint8_t** bytes, uint32_t* length) {
  for (;;) {
    const uint64_t seen = session.BlocksCached();
    int peeked = PeekHeadBlock(session.cache, bytes, length);
    if (peeked == 1) return Wait::Ready;
    if (peeked < 0) return Wait::ScanEnded;
    const bool ended = session.WaitForBlockOrEnd(seen);
    if (session.CancelRequested()) return Wait::Cancelled;
    if (!ended) continue;
    peeked = PeekHeadBlock(session.cache, bytes, length);
    if (peeked == 1) return Wait::Ready;
    return Wait::ScanEnded;
  }
}

void DeliverLines(const DeliveredLayout& layout, const uint8_t* raw, uint32_t rawLineBytes,
                  uint32_t lines, uint8_t* out) {
  for (uint32_t i = 0; i < lines; ++i, raw += rawLineBytes, out += layout.lineBytes) {
    if (layout.grey)
      CopyReorderedGreyPixels(raw, rawLineBytes, layout.eightBit, layout.firstPixel,
                              layout.pixels, out);
    else
      CopyReorderedColourPixels(raw, rawLineBytes, layout.eightBit, layout.firstPixel,
                                layout.pixels, layout.order, out);
  }
}

}  // namespace

// Host thread. Delivers `lines` lines, or ends early with result 0 and the
// lines actually delivered in *lineCountOut when the writer has stopped
// without a cancel and the cache holds no more. A cancel ends the call with
// result 1 and the asked count, as every call does while it stays set.
int Scanner_ReadScanData(ScanSession& session, uint8_t* buffer, uint32_t lines,
                         int32_t* lineCountOut, uint8_t colourOrder) {
  DeliveredLayout layout;
  if (lineCountOut == nullptr) return 0;
  if (!LayoutOfPlan(session.plan(), colourOrder, &layout) || (buffer == nullptr && lines != 0)) {
    *lineCountOut = 0;
    return 0;
  }
  const uint32_t requested = lines;
  const uint32_t rawLineBytes = session.plan().imagePass.lineBytes;

  ReportProgress(session, 0);
  uint32_t delivered = 0;
  uint32_t remaining = requested;
  while (remaining != 0) {
    if (session.CancelRequested()) break;
    // The head block is reordered where it lies (a view of its file slot)
    // straight into the caller's buffer; lines of it this call does not
    // need stay at the head for the next call.
    const uint8_t* block = nullptr;
    uint32_t length = 0;
    const Wait wait = WaitForHeadBlock(session, &block, &length);
    if (wait == Wait::Cancelled) break;
    if (wait == Wait::ScanEnded) {
      *lineCountOut = static_cast<int32_t>(delivered);
      return 0;
    }
    const uint32_t count = std::min(length / rawLineBytes, remaining);
    if (count != 0)
      DeliverLines(layout, block, rawLineBytes, count,
                   buffer + static_cast<size_t>(delivered) * layout.lineBytes);
    ConsumeHeadBlock(session.cache, count * rawLineBytes, rawLineBytes);
    if (count == 0) continue;
    delivered += count;
    remaining -= count;
    ReportProgress(session, static_cast<uint32_t>(static_cast<float>(delivered) /
                                                  static_cast<float>(requested) * 100.0f));
  }
  *lineCountOut = static_cast<int32_t>(requested);
  return 1;
}

}  // namespace kvr
