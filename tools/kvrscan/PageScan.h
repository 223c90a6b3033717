// One page: starts the scan, reads its lines into an image writer (encoded on
// a thread of its own while the next lines are read) and stops the scan, so
// that the carriage is home again whichever way the page ends.
#pragma once

#include <cstdint>
#include <string>

#include "document/ImageWriter.h"
#include "ProgressBar.h"

namespace kvrscan {

// The line geometry the library reported for the scan settings.
struct ScanGeometry {
  int64_t lineCount = 0;
  size_t bytesPerLine = 0;
  int64_t linesPerBlock = 0;
};

// How the progress of a page is shown: a bar on a terminal, lines for -p.
struct ProgressDisplay {
  ProgressBar* bar = nullptr;
  ProgressLines* lines = nullptr;
};

enum class PageOutcome {
  Scanned,        // every line is in the writer, which is not finished yet
  Cancelled,      // Ctrl-C; the scan was stopped and the carriage homed
  StartFailed,    // StartScan refused; the device is closed again
  EndedEarly,     // the scanner delivered fewer lines than asked for
  WriteFailed,    // the writer failed (its ErrorText says why)
  StopFailed,     // all lines arrived, but the scan did not end cleanly
};

struct PageResult {
  PageOutcome outcome = PageOutcome::Scanned;
  int64_t linesDelivered = 0;
};

// Scans one page with the settings already given to SetParameter.
PageResult ScanPage(kvrdoc::ImageWriter& writer, const ScanGeometry& geometry,
                    const ProgressDisplay& progress);

}  // namespace kvrscan
