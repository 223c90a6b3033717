#include "PageScan.h"

#include <algorithm>

#include "document/BackgroundEncoder.h"
#include "Interrupt.h"
#include "KVRScanSDK.h"
#include "ProgressTracker.h"

namespace kvrscan {
namespace {

// Each ReadScanData call asks for this many cache blocks of lines (the last
// call for the rest of the scan): few calls, and chunks of at most 4 MiB.
constexpr int64_t kBlocksPerCall = 4;

// The running scan as the progress callback sees it (host thread only: the
// library calls back from ReadScanData).
struct CallbackState {
  ProgressTracker* tracker = nullptr;
  ProgressDisplay display;
  bool abandon = false;              // the tool wants the scan cancelled
  bool cancelledByCallback = false;  // the callback has answered 0
};

CallbackState callbackState;

int32_t KVRSCAN_CALL OnProgress(uint32_t progress, uint16_t maximum) {
  if (callbackState.abandon || Interrupted()) {
    callbackState.cancelledByCallback = true;
    return 0;
  }
  if (callbackState.tracker != nullptr && maximum == 100) {
    const double fraction = callbackState.tracker->OverallFraction(progress);
    if (callbackState.display.bar != nullptr) callbackState.display.bar->Show(fraction);
    if (callbackState.display.lines != nullptr) callbackState.display.lines->Show(fraction);
  }
  return 1;
}

struct ReadResult {
  PageOutcome outcome = PageOutcome::Scanned;
  int64_t linesDelivered = 0;
  bool readStarted = false;
};

// Reads every line of the scan straight into the encoder's chunks.
ReadResult ReadAllLines(kvrdoc::BackgroundEncoder& encoder, const ScanGeometry& geometry,
                        int64_t linesPerCall, ProgressTracker& tracker) {
  ReadResult result;
  int64_t remaining = geometry.lineCount;
  while (remaining > 0) {
    if (Interrupted()) {
      result.outcome = PageOutcome::Cancelled;
      return result;
    }
    uint8_t* chunk = encoder.AcquireChunk();
    if (chunk == nullptr) {
      result.outcome = PageOutcome::WriteFailed;
      return result;
    }
    const auto asked = static_cast<int32_t>(std::min(linesPerCall, remaining));
    int32_t delivered = 0;
    tracker.BeginCall(asked);
    result.readStarted = true;
    const int32_t read = ReadScanData(chunk, asked, &delivered, 0);
    if (callbackState.cancelledByCallback) {
      // A cancelled call reports the asked count, but its lines are not all there.
      encoder.ReleaseChunk(chunk);
      result.outcome = PageOutcome::Cancelled;
      return result;
    }
    const int32_t usable = read ? asked : std::clamp(delivered, 0, asked);
    encoder.SubmitChunk(chunk, static_cast<size_t>(usable));
    result.linesDelivered += usable;
    tracker.EndCall(usable);
    if (!read) {
      result.outcome = PageOutcome::EndedEarly;
      return result;
    }
    remaining -= asked;
  }
  return result;
}

// Cancels a scan whose reading has begun, so that StopScan does not wait for
// the rest of the page: a call for no lines still asks the callback, which
// now answers 0.
void CancelReading() {
  callbackState.abandon = true;
  uint8_t unused[1];
  int32_t delivered = 0;
  ReadScanData(unused, 0, &delivered, 0);
}

}  // namespace

PageResult ScanPage(kvrdoc::ImageWriter& writer, const ScanGeometry& geometry,
                    const ProgressDisplay& progress) {
  PageResult page;
  const int64_t linesPerCall =
      std::min<int64_t>(geometry.linesPerBlock * kBlocksPerCall, geometry.lineCount);
  kvrdoc::BackgroundEncoder encoder(writer, geometry.bytesPerLine, static_cast<size_t>(linesPerCall));
  if (!encoder.Start()) {
    page.outcome = PageOutcome::WriteFailed;
    return page;
  }
  ProgressTracker tracker(geometry.lineCount);
  callbackState = CallbackState{&tracker, progress, false, false};
  if (progress.lines != nullptr) progress.lines->Restart();

  if (Interrupted()) {
    page.outcome = PageOutcome::Cancelled;
    return page;
  }
  if (!StartScan(&OnProgress)) {
    StopScan();  // closes the device a failed start may leave open
    callbackState = CallbackState{};
    page.outcome = PageOutcome::StartFailed;
    return page;
  }

  const ReadResult result = ReadAllLines(encoder, geometry, linesPerCall, tracker);
  page.linesDelivered = result.linesDelivered;
  PageOutcome outcome = result.outcome;
  if (outcome == PageOutcome::Scanned && Interrupted()) outcome = PageOutcome::Cancelled;
  if (result.readStarted && !callbackState.cancelledByCallback &&
      (outcome == PageOutcome::Cancelled || outcome == PageOutcome::WriteFailed)) {
    CancelReading();
  }
  if (progress.bar != nullptr) progress.bar->Finish();
  const int32_t stopped = StopScan();
  callbackState = CallbackState{};
  const bool written = encoder.Drain() == 1;
  if (outcome == PageOutcome::Scanned && !written) outcome = PageOutcome::WriteFailed;
  if (outcome == PageOutcome::Scanned && !stopped) outcome = PageOutcome::StopFailed;
  page.outcome = outcome;
  return page;
}

}  // namespace kvrscan
