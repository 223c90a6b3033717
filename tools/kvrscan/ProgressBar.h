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

}  // namespace kvrscan
