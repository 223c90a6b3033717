// The progress bar kvrscan draws on standard error while a scan runs.
#pragma once

#include <cstdio>
#include <string>

namespace kvrscan {

// One bar for `fraction` (0 to 1) of the scan: "[#####     ]  50%", the bar
// `width` characters between the brackets. Out-of-range fractions are clamped.
std::string RenderProgressBar(double fraction, int width);

// Draws the bar in place on a terminal, redrawing only when the shown
// percentage changes. Disabled, it draws nothing.
class ProgressBar {
 public:
  ProgressBar(std::FILE* terminal, bool enabled) : terminal_(terminal), enabled_(enabled) {}

  void Show(double fraction);

  // Ends the bar's line, if one was drawn.
  void Finish();

 private:
  std::FILE* terminal_;
  bool enabled_;
  int shownPercent_ = -1;
};

// "Progress: 42.0%" lines, one whenever the shown tenth of a percent
// changes, for scripts (scanimage's form, each line ended by a newline).
std::string RenderProgressLine(double fraction);

class ProgressLines {
 public:
  explicit ProgressLines(std::FILE* stream) : stream_(stream) {}

  void Show(double fraction);

  // The next page starts again from 0.0%.
  void Restart() { shownTenths_ = -1; }

 private:
  std::FILE* stream_;
  int shownTenths_ = -1;
};

}  // namespace kvrscan
