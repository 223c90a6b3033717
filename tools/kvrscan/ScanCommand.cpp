/*
 * Runs a scan command from its options to an exit status, for one page, a batch or the separate
 * items on the glass. RunScan opens the output target, sets standard output aside, claims the
 * scanner and gives the library its settings, then loops over the pages. A round may wait for
 * Enter or the button, then scans and ends or discards its page. Once the loop is entered, each
 * return ends the target through one shared step that settles the exit status.
 */
#include "ScanCommand.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "DeviceCommands.h"
#include "GlassScan.h"
#include "Interrupt.h"
#include "KVRScanSDK.h"
#include "PageScan.h"
#include "PassLineFilter.h"
#include "document/PageTargets.h"
#include "ProgressBar.h"
#include "ToolPlatform.h"

namespace kvrscan {

using kvrdoc::ImageWriter;
using kvrdoc::PageDescription;
using kvrdoc::PageTarget;
namespace {

// How often the front-panel key is read while waiting for the button.
constexpr auto kButtonPollInterval = std::chrono::milliseconds(100);

// GetKeyStatus writes this byte when a client holds the scanner; 0 is "no
// report"; any other byte is a press.
constexpr uint8_t kKeyScannerBusy = 255;

// RunScan compares the row size and height described here with what the library reports, so that
// writer and scanner agree before a page begins.
PageDescription DescribeImage(const Options& options) {
  PageDescription image;
  image.width = static_cast<uint32_t>(options.areaPixels.pixelsPerLine);
  image.height = static_cast<uint32_t>(options.areaPixels.lineCount);
  image.channels = options.mode == ColourMode::Colour ? 3 : 1;
  image.bitsPerSample = static_cast<uint32_t>(options.depth);
  image.dpi = static_cast<uint32_t>(options.resolution);
  return image;
}

// The scanner claimed by LoadDriver, released whichever way the run ends.
class ScannerClaim {
 public:
  ~ScannerClaim() { Release(); }
  // Does nothing while the claim is held, so each successful LoadDriver is paired with one
  // FreeDriver in Release.
  int Take() {
    if (!held_) held_ = LoadDriver() == 1;
    return held_;
  }
  void Release() {
    if (held_) FreeDriver();
    held_ = false;
  }

 private:
  bool held_ = false;
};

bool InterruptSeen() {
  return Interrupted();
}

enum class Wait { Go, Stop, Cancelled, Failed };

// --batch-prompt: Enter scans the next page; q or the end of input stops.
Wait WaitForEnter(int64_t page) {
  std::fprintf(stderr, "Place page %lld on the glass and press Enter (q and Enter to stop).\n",
               static_cast<long long>(page));
  std::string line;
  switch (platform::WaitForInputLine(line, &InterruptSeen)) {
    case platform::InputWait::Interrupted:
      return Wait::Cancelled;
    case platform::InputWait::EndOfInput:
      return Wait::Stop;
    case platform::InputWait::Line:
      break;
  }
  // Only a line that is exactly q or Q stops; an empty line or "quit" scans the next page.
  return line == "q" || line == "Q" ? Wait::Stop : Wait::Go;
}

// --wait-for-button: polls the front-panel key. The library reads the key
// only while no client holds the scanner, so the claim is given up while
// waiting and taken again at once after the press.
Wait WaitForButton(int64_t page, ScannerClaim& claim) {
  std::fprintf(stderr, "Waiting for the scanner's button to scan page %lld (Ctrl-C to stop).\n",
               static_cast<long long>(page));
  claim.Release();
  for (;;) {
    if (Interrupted()) return Wait::Cancelled;
    // Reset each round, so that a 255 from an earlier poll cannot pass for a new busy report.
    uint8_t key = 0;
    const int32_t read = GetKeyStatus(&key);
    // A read that returns 1 with key 7 is a press; with key 0 or 255 polling goes on. A read that
    // returns 0 also goes on if the key is 255, because another client merely holds the scanner,
    // but fails if the key is still 0.
    if (read && key != 0 && key != kKeyScannerBusy) break;
    if (!read && key != kKeyScannerBusy) {
      ReportError("no scanner found");
      return Wait::Failed;
    }
    std::this_thread::sleep_for(kButtonPollInterval);
  }
  // The scanner was unclaimed during the wait, so another program can take it between the press
  // and this call.
  if (!claim.Take()) {
    ReportError("scanner busy: another program took the scanner after its button was pressed");
    return Wait::Failed;
  }
  return Wait::Go;
}

// Why StartScan failed, told apart as far as the exports allow: whether a
// scanner answers at all (read with GetKeyStatus, which needs the claim given
// up). The area was checked against the glass before the scan.
// With -v the library has logged its reason above; otherwise point to -v.
void ReportStartFailure(ScannerClaim& claim, bool verbose) {
  claim.Release();
  uint8_t key = 0;
  const int32_t answers = GetKeyStatus(&key);
  const std::string more = verbose ? "" : " (run with -v for the library's reason)";
  if (answers) {
    ReportError("scan failed to start: the scanner answers but could not be set up" + more);
  } else if (key == kKeyScannerBusy) {
    ReportError("scan failed to start: another program took the scanner");
  } else {
    ReportError("scan failed to start: no scanner found" + more);
  }
}

// The last page kept is worked out from the first number and the count: firstPage 5 with pagesDone
// 3 names page 7. With pagesDone 0 that would give a page before the first, so the short message
// is used.
int ReportCancelled(int64_t pagesDone, bool batch, const PageTarget& target, int64_t firstPage) {
  if (batch && pagesDone > 0) {
    std::fprintf(stderr, "kvrscan: cancelled; %lld page%s kept (%s)\n",
                 static_cast<long long>(pagesDone), pagesDone == 1 ? "" : "s",
                 target.PageName(firstPage + pagesDone - 1).c_str());
  } else {
    std::fprintf(stderr, "kvrscan: cancelled\n");
  }
  return kExitCancelled;
}

}  // namespace

void ReportError(const std::string& message) {
  std::fprintf(stderr, "kvrscan: %s\n", message.c_str());
}

// The order of the locals matters on return, as they are destroyed in reverse: the claim is
// released while the library's prints can still go to the filter, then the filter finishes, and
// the target goes last.
int RunScan(const Options& options) {
  const PageDescription image = DescribeImage(options);
  std::string error;
  if (options.output == "-" && options.pagePattern.empty() && platform::IsTerminal(stdout)) {
    ReportError("standard output is a terminal: give -o FILE or redirect the output");
    return kExitUsage;
  }
  kvrdoc::OutputRequest request;
  request.format = options.format;
  request.path = options.output;
  request.pagePattern = options.pagePattern;
  request.jpegQuality = options.jpegQuality;
  request.ocrLanguages = options.ocrLanguages;
  request.textPath = options.textPath;
  request.archival = options.archival;
  request.creator = "kvrscan " KVRSCAN_VERSION;
  // The target has to exist before standard output is diverted below, or an image meant for
  // standard output would go to the pipe or the null device.
  std::unique_ptr<PageTarget> target = kvrdoc::CreatePageTarget(request, error);
  if (target == nullptr) {
    ReportError(error);
    return kExitFailure;
  }
  // The library's per-pass lines: on standard error with -v, each distinct
  // one once, else nowhere.
  PassLineFilter passLines;
  if (options.verbosity > 0 ? !passLines.Start(error)
                            : !platform::DivertStandardOutput(false, error)) {
    ReportError("cannot set standard output aside: " + error);
    return kExitFailure;
  }
  InstallInterruptHandlers();

  ScannerClaim claim;
  // With --wait-for-button the claim is left to WaitForButton, which needs the scanner unclaimed
  // to read its key; the settings below are then given before any claim is held.
  if (!options.waitForButton && !claim.Take()) {
    ReportHeld();
    return kExitFailure;
  }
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
  // The writer is described from the options while the lines come in the library's size, so a
  // difference in row bytes or height would not fit the image.
  if (static_cast<size_t>(bytesPerLine) != image.RowBytes() ||
      static_cast<uint32_t>(lineCount) != image.height || linesPerBlock <= 0) {
    ReportError("the scanner library reports a line geometry that does not match the settings");
    return kExitFailure;
  }
  const ScanGeometry geometry{lineCount, static_cast<size_t>(bytesPerLine), linesPerBlock};

  ProgressBar bar(stderr, !options.progressLines && platform::IsTerminal(stderr));
  ProgressLines lines(stderr);
  const ProgressDisplay progress{&bar, options.progressLines ? &lines : nullptr};

  int64_t pagesDone = 0;
  int64_t nextItem = options.batchStart;  // --split numbers items on through a batch
  // Every way out of the batch ends the target, so that a PDF that waits for
  // the end (on standard output) still gets the pages finished before.
  const auto endBatch = [&target](int status) {
    std::string reason;
    if (!target->EndBatch(reason)) {
      ReportError(reason);
      // Only success is turned into failure; a status of 1 or 130 stays, so the first cause
      // decides the exit status.
      if (status == kExitOk) status = kExitFailure;
    }
    return status;
  };
  // At the top of each round page equals batchStart plus pagesDone, since both go up by one per
  // finished page. With batchStart 5 and batchCount 3, pages 5, 6 and 7 are scanned and the round
  // for page 8 ends at the count check, before any prompt.
  for (int64_t page = options.batchStart;; ++page) {
    if (options.batch && options.batchCount > 0 && pagesDone == options.batchCount) break;
    Wait wait = Wait::Go;
    // The first page has no prompt. With both options set, the button is awaited only after Enter.
    if (options.batchPrompt && pagesDone > 0) wait = WaitForEnter(page);
    if (wait == Wait::Go && options.waitForButton) wait = WaitForButton(page, claim);
    if (wait == Wait::Stop) break;
    if (wait == Wait::Cancelled) return endBatch(ReportCancelled(pagesDone, options.batch, *target, options.batchStart));
    if (wait == Wait::Failed) return endBatch(kExitFailure);
    if (options.batch) std::fprintf(stderr, "Scanning page %lld\n", static_cast<long long>(page));

    if (options.GlassItems()) {
      const GlassResult glass = ScanGlass(options, *target, nextItem, progress);
      if (glass.outcome == GlassOutcome::Scan) {
        // Each case returns, so the checks after this switch see only outcomes other than Scan.
        switch (glass.scan.outcome) {
          case PageOutcome::Cancelled:
            return endBatch(ReportCancelled(pagesDone, options.batch, *target, options.batchStart));
          case PageOutcome::StartFailed:
            ReportStartFailure(claim, options.verbosity > 0);
            return endBatch(kExitFailure);
          case PageOutcome::EndedEarly:
            ReportError("scan ended early: the scanner delivered " +
                        std::to_string(glass.scan.linesDelivered) + " of " +
                        std::to_string(glass.lineCount) + " lines; nothing written for this glass");
            return endBatch(kExitFailure);
          // Unlike the page path below, which keeps an image whose lines all arrived, this ends
          // the run without counting the glass.
          case PageOutcome::StopFailed:
            ReportError("the scanner did not end the scan cleanly; nothing written for this glass");
            return endBatch(kExitFailure);
          case PageOutcome::Scanned:
          case PageOutcome::WriteFailed:
            ReportError(glass.error.empty() ? "the scan could not be held in memory" : glass.error);
            return endBatch(kExitFailure);
        }
      }
      if (glass.outcome == GlassOutcome::Empty) {
        ReportError(std::string("no item found on the glass") +
                    (options.batch ? " for page " + std::to_string(page) : std::string()) +
                    ": place photos, cards or pages on it, apart from each other's edges a "
                    "little, and scan again");
        return endBatch(kExitFailure);
      }
      if (glass.outcome != GlassOutcome::Written) {
        ReportError(glass.error);
        return endBatch(kExitFailure);
      }
      // One glass counts as one page, however many items it held, so batchCount limits glasses.
      ++pagesDone;
      if (!options.batch) break;
      continue;
    }
    ImageWriter* writer = target->BeginPage(page, image, error);
    if (writer == nullptr) {
      ReportError(error);
      return endBatch(kExitFailure);
    }
    const PageResult result = ScanPage(*writer, geometry, progress);
    switch (result.outcome) {
      case PageOutcome::Scanned:
      // All lines have arrived in both cases, so the page is ended and counted first; the
      // StopFailed error is reported after that.
      case PageOutcome::StopFailed:
        break;
      case PageOutcome::Cancelled:
        target->DiscardPage();
        return endBatch(ReportCancelled(pagesDone, options.batch, *target, options.batchStart));
      case PageOutcome::StartFailed:
        target->DiscardPage();
        ReportStartFailure(claim, options.verbosity > 0);
        return endBatch(kExitFailure);
      case PageOutcome::EndedEarly:
        target->DiscardPage();
        ReportError("scan ended early: the scanner delivered " +
                    std::to_string(result.linesDelivered) + " of " + std::to_string(lineCount) +
                    " lines; " + (options.batch ? "page " + std::to_string(page) + " not written"
                                                : std::string("no image written")));
        return endBatch(kExitFailure);
      case PageOutcome::WriteFailed:
        // The text is copied before DiscardPage, because the writer came from the target as a bare
        // pointer and may not outlast its page.
        error = writer->ErrorText();
        target->DiscardPage();
        ReportError(error);
        return endBatch(kExitFailure);
    }
    if (!target->EndPage(error)) {
      ReportError(error);
      return endBatch(kExitFailure);
    }
    // Counted only once EndPage has succeeded, so a cancel message never includes a page that was
    // still open.
    ++pagesDone;
    if (result.outcome == PageOutcome::StopFailed) {
      ReportError("the image is complete, but the scanner did not end the scan cleanly");
      return endBatch(kExitFailure);
    }
    if (options.batch) {
      std::fprintf(stderr, "Scanned page %lld (%s)\n", static_cast<long long>(page),
                   target->PageName(page).c_str());
    }
    if (!options.batch) break;
  }
  // Reached after a single page, at the batch count or on Stop. WaitForEnter runs only when a page
  // is done, so Stop cannot end a run that has none.
  return endBatch(kExitOk);
}

}  // namespace kvrscan
