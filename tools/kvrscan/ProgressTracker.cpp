/*
 * Adds the finished calls' lines to the running call's share.
 */
#include "ProgressTracker.h"

#include <algorithm>

namespace kvrscan {

void ProgressTracker::EndCall(int64_t lines) {
  linesDone_ += std::max<int64_t>(lines, 0);
  // Cleared so that lines just added to linesDone_ are not counted twice.
  callLines_ = 0;
}

double ProgressTracker::OverallFraction(uint32_t callPercent) const {
  if (totalLines_ <= 0) return 1.0;
  const double percent = std::min<uint32_t>(callPercent, 100);
  // With 400 of 1000 lines done, a 200-line call at 50 percent gives 0.5.
  const double lines =
      static_cast<double>(linesDone_) + static_cast<double>(callLines_) * percent / 100.0;
  return std::clamp(lines / static_cast<double>(totalLines_), 0.0, 1.0);
}

}  // namespace kvrscan
