/*
 * Turns a scan fraction into a bar redrawn in place or into separate progress lines. Both Show
 * methods remember the last value shown and write only when the rounded-down value differs.
 */
#include "ProgressBar.h"

#include <algorithm>
#include <cmath>

namespace kvrscan {
namespace {

constexpr int kBarWidth = 40;

// Rounds down, so 0.999 shows 99 and 100 appears only at the very end. Callers replace NaN first,
// because clamp lets it through and its conversion to int is undefined.
int PercentOf(double fraction) {
  return static_cast<int>(std::floor(std::clamp(fraction, 0.0, 1.0) * 100.0));
}

}  // namespace

std::string RenderProgressBar(double fraction, int width) {
  width = std::max(width, 0);
  const double clamped = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
  const int filled = static_cast<int>(std::floor(clamped * width));
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", PercentOf(clamped));
  std::string bar = "[";
  bar.append(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(width - filled), ' ');
  bar += "] ";
  bar += percent;
  return bar;
}

void ProgressBar::Show(double fraction) {
  if (!enabled_) return;
  const int percent = PercentOf(std::isnan(fraction) ? 0.0 : fraction);
  if (percent == shownPercent_) return;
  shownPercent_ = percent;
  // The carriage return goes back to the line start; the text has a constant length, so it fully
  // covers the previous bar.
  std::fprintf(terminal_, "\r%s", RenderProgressBar(fraction, kBarWidth).c_str());
  std::fflush(terminal_);
}

std::string RenderProgressLine(double fraction) {
  const double clamped = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
  char line[32];
  // Cuts to tenths before printing, so 0.9999 gives 99.9 where %.1f alone would round to 100.0.
  std::snprintf(line, sizeof line, "Progress: %.1f%%\n", std::floor(clamped * 1000.0) / 10.0);
  return line;
}

void ProgressLines::Show(double fraction) {
  const double clamped = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
  const int tenths = static_cast<int>(std::floor(clamped * 1000.0));
  if (tenths == shownTenths_) return;
  shownTenths_ = tenths;
  std::fputs(RenderProgressLine(clamped).c_str(), stream_);
  std::fflush(stream_);
}

void ProgressBar::Finish() {
  if (!enabled_ || shownPercent_ < 0) return;
  std::fputc('\n', terminal_);
  std::fflush(terminal_);
  // A second Finish then prints nothing, and a later Show draws afresh.
  shownPercent_ = -1;
}

}  // namespace kvrscan
