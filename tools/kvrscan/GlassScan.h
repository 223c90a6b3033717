// --split, --crop and --deskew: one glass scanned and turned into straight,
// cropped items (or one straightened page), each written as a page of the
// target.
//
// With --split or --crop at a resolution above the lowest, a preview at the
// lowest resolution finds the items first, and the asked resolution scans
// only the rows and columns that hold them (plus a margin), where the items
// are found again precisely. At the lowest resolution, or with --deskew
// alone, the whole area is scanned once.
#pragma once

#include <cstdint>
#include <string>

#include "Options.h"
#include "PageScan.h"
#include "document/PageTargets.h"

namespace kvrscan {

enum class GlassOutcome {
  Written,      // every item is a finished page of the target
  Empty,        // no item lies on the glass; nothing written
  Scan,         // a scan did not complete: `scan` says how
  WriteFailed,  // a page could not be written: `error` says why
  Refused,      // the library refused the settings of a scan
};

struct GlassResult {
  GlassOutcome outcome = GlassOutcome::Written;
  PageResult scan;        // the failed scan's result (GlassOutcome::Scan)
  int64_t lineCount = 0;  // the lines that scan asked for
  int64_t written = 0;    // pages written to the target
  std::string error;
};

// Scans the glass with `options` and writes its items (or the straightened
// page) to `target` as pages numbered from `nextNumber`, which it advances.
// Each item is described on standard error.
GlassResult ScanGlass(const Options& options, kvrdoc::PageTarget& target, int64_t& nextNumber,
                      const ProgressDisplay& progress);

}  // namespace kvrscan
