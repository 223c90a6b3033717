#include "ScanCommand.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "ImageWriter.h"
#include "Interrupt.h"
#include "KVRScanSDK.h"
#include "OutputFile.h"
#include "ProgressBar.h"
#include "ProgressTracker.h"
#include "ToolPlatform.h"

namespace kvrscan {
namespace {

// Each ReadScanData call asks for this many cache blocks of lines (the last
// call for the rest of the scan): few calls, and a buffer of at most 4 MiB.
constexpr int64_t kBlocksPerCall = 4;

// The running scan as the progress callback sees it (host thread only: the
// library calls back from ReadScanData).
struct CallbackState {
  ProgressTracker* tracker = nullptr;
  ProgressBar* bar = nullptr;
  bool abandon = false;              // the tool wants the scan cancelled
  bool cancelledByCallback = false;  // the callback has answered 0
};

CallbackState callbackState;

int32_t KVRSCAN_CALL OnProgress(uint32_t progress, uint16_t maximum) {
  if (callbackState.abandon || Interrupted()) {
    callbackState.cancelledByCallback = true;
    return 0;
  }
  if (callbackState.tracker != nullptr && callbackState.bar != nullptr && maximum == 100) {
    callbackState.bar->Show(callbackState.tracker->OverallFraction(progress));
  }
  return 1;
}

ImageDescription DescribeImage(const Options& options) {
  ImageDescription image;
  image.width = static_cast<uint32_t>(options.areaPixels.pixelsPerLine);
  image.height = static_cast<uint32_t>(options.areaPixels.lineCount);
  image.channels = options.mode == ColourMode::Colour ? 3 : 1;
  image.bitsPerSample = static_cast<uint32_t>(options.depth);
  image.dpi = static_cast<uint32_t>(options.resolution);
  return image;
}

// Releases the scanner claimed by LoadDriver whichever way the scan ends.
struct DriverClaim {
  ~DriverClaim() { FreeDriver(); }
};

// How the reading loop ended.
enum class ReadOutcome { Complete, Cancelled, EndedEarly, WriteFailed };

struct ReadResult {
  ReadOutcome outcome = ReadOutcome::Complete;
  int64_t linesDelivered = 0;
  bool readStarted = false;
};

ReadResult ReadAllLines(ImageWriter& writer, const ImageDescription& image, uint8_t* buffer,
                        int64_t linesPerCall, size_t bytesPerLine, ProgressTracker& tracker) {
  ReadResult result;
  int64_t remaining = image.height;
  while (remaining > 0) {
    if (Interrupted()) {
      result.outcome = ReadOutcome::Cancelled;
      return result;
    }
    const auto asked = static_cast<int32_t>(std::min(linesPerCall, remaining));
    int32_t delivered = 0;
    tracker.BeginCall(asked);
    result.readStarted = true;
    const int32_t read = ReadScanData(buffer, asked, &delivered, 0);
    if (callbackState.cancelledByCallback) {
      // A cancelled call reports the asked count, but its lines are not all there.
      result.outcome = ReadOutcome::Cancelled;
      return result;
    }
    const int32_t usable = read ? asked : std::clamp(delivered, 0, asked);
    for (int32_t line = 0; line < usable; ++line) {
      if (!writer.WriteRow(buffer + static_cast<size_t>(line) * bytesPerLine)) {
        result.outcome = ReadOutcome::WriteFailed;
        return result;
      }
      ++result.linesDelivered;
    }
    tracker.EndCall(usable);
    if (!read) {
      result.outcome = ReadOutcome::EndedEarly;
      return result;
    }
    remaining -= asked;
  }
  return result;
}

// Cancels a scan whose reading has begun, so that StopScan does not wait for
// the rest of the page: a call for no lines still asks the callback, which
// now answers 0.
void CancelReading(uint8_t* buffer) {
  callbackState.abandon = true;
  int32_t delivered = 0;
  ReadScanData(buffer, 0, &delivered, 0);
}

}  // namespace

void ReportError(const std::string& message) {
  std::fprintf(stderr, "kvrscan: %s\n", message.c_str());
}

int RunScan(const Options& options) {
  const ImageDescription image = DescribeImage(options);
  std::string error;
  OutputFile output;
  if (!output.Open(options.output, error)) {
    ReportError(error);
    return kExitFailure;
  }
  if (output.IsStandardOutput() && platform::IsTerminal(output.Stream())) {
    ReportError("standard output is a terminal: give -o FILE or redirect the output");
    return kExitUsage;
  }
  std::unique_ptr<ImageWriter> writer = CreateImageWriter(options.format);
  if (writer == nullptr) {
    ReportError(FormatAvailable(options.format) ? "out of memory"
                                                : FormatUnavailableText(options.format));
    return kExitFailure;
  }
  InstallInterruptHandlers();

  if (!LoadDriver()) {
    ReportError("scanner busy: another program is using it");
    return kExitFailure;
  }
  DriverClaim claim;

  const AreaPixels& area = options.areaPixels;
  if (!SetParameter(LibraryMode(options.mode, options.depth), options.resolution, area.left,
                    area.top, area.pixelsPerLine, area.lineCount)) {
    ReportError("the scanner library refused the scan settings");
    return kExitFailure;
  }
  int32_t resolution = 0, pixelsPerLine = 0, bytesPerLine = 0, lineCount = 0, linesPerBlock = 0;
  if (!GetParameter(&resolution, &pixelsPerLine, &bytesPerLine, &lineCount, &linesPerBlock)) {
    ReportError("the scanner library refused the scan settings");
    return kExitFailure;
  }
  if (static_cast<size_t>(bytesPerLine) != image.RowBytes() ||
      static_cast<uint32_t>(lineCount) != image.height || linesPerBlock <= 0) {
    ReportError("the scanner library reports a line geometry that does not match the settings");
    return kExitFailure;
  }
  if (!writer->Begin(output.Stream(), image)) {
    ReportError(writer->ErrorText());
    return kExitFailure;
  }

  const int64_t linesPerCall =
      std::min<int64_t>(int64_t{linesPerBlock} * kBlocksPerCall, lineCount);
  const size_t bufferBytes = static_cast<size_t>(linesPerCall) * static_cast<size_t>(bytesPerLine);
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[bufferBytes]);
  if (buffer == nullptr) {
    ReportError("out of memory for the scan buffer");
    return kExitFailure;
  }

  ProgressTracker tracker(lineCount);
  ProgressBar bar(stderr, platform::IsTerminal(stderr));
  callbackState = CallbackState{&tracker, &bar, false, false};

  if (Interrupted()) {
    std::fprintf(stderr, "kvrscan: cancelled\n");
    return kExitCancelled;
  }
  if (!StartScan(&OnProgress)) {
    StopScan();  // closes the device a failed start may leave open
    ReportError(
        "scan failed to start: no scanner found, the scanner could not be set up, or the area "
        "lies outside the glass");
    return kExitFailure;
  }

  const ReadResult result = ReadAllLines(*writer, image, buffer.get(), linesPerCall,
                                         static_cast<size_t>(bytesPerLine), tracker);
  const bool cancelled = result.outcome == ReadOutcome::Cancelled ||
                         (result.outcome == ReadOutcome::Complete && Interrupted());
  if (result.readStarted && !callbackState.cancelledByCallback &&
      (cancelled || result.outcome == ReadOutcome::WriteFailed)) {
    CancelReading(buffer.get());
  }
  bar.Finish();
  const int32_t stopped = StopScan();
  callbackState = CallbackState{};

  if (cancelled) {
    output.Discard();
    std::fprintf(stderr, "kvrscan: cancelled\n");
    return kExitCancelled;
  }
  switch (result.outcome) {
    case ReadOutcome::EndedEarly:
      output.Discard();
      ReportError("scan ended early: the scanner delivered " +
                  std::to_string(result.linesDelivered) + " of " + std::to_string(lineCount) +
                  " lines; no image written");
      return kExitFailure;
    case ReadOutcome::WriteFailed:
      output.Discard();
      ReportError(writer->ErrorText());
      return kExitFailure;
    case ReadOutcome::Complete:
    case ReadOutcome::Cancelled:
      break;
  }
  if (!writer->Finish()) {
    output.Discard();
    ReportError(writer->ErrorText());
    return kExitFailure;
  }
  if (!output.Commit(error)) {
    ReportError(error);
    return kExitFailure;
  }
  if (!stopped) {
    ReportError("the image is complete, but the scanner did not end the scan cleanly");
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace kvrscan
