// Turns the library's per-call progress (percent of the lines asked for in
// the current ReadScanData call) into progress over the whole scan.
#pragma once

#include <cstdint>

namespace kvrscan {

class ProgressTracker {
 public:
  explicit ProgressTracker(int64_t totalLines) : totalLines_(totalLines) {}

  // A ReadScanData call for `lines` lines is about to start.
  void BeginCall(int64_t lines) { callLines_ = lines; }

  // The call has ended having delivered `lines` lines.
  void EndCall(int64_t lines);

  // Fraction (0 to 1) of the whole scan done when the current call reports
  // `callPercent`; values above 100 count as 100.
  double OverallFraction(uint32_t callPercent) const;

  int64_t LinesDone() const { return linesDone_; }

 private:
  int64_t totalLines_;
  int64_t linesDone_ = 0;
  int64_t callLines_ = 0;
};

}  // namespace kvrscan
