// The scan itself: claims the scanner, describes and runs the scan, streams
// the delivered lines into the image file and releases the scanner again.
#pragma once

#include "Options.h"

namespace kvrscan {

// Exit statuses of kvrscan.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCancelled = 130;

// Runs one scan as `options` describe it; returns the exit status.
int RunScan(const Options& options);

// Prints "kvrscan: <message>" on standard error.
void ReportError(const std::string& message);

}  // namespace kvrscan
