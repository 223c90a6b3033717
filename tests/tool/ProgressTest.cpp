// Progress over the whole scan: the library reports percent of the current
// ReadScanData call; the tool turns that into progress over all lines and
// draws it as a bar. A bar that restarts each call or passes 100% fails here.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ProgressBar.h"
#include "ProgressTracker.h"

namespace kvrscan {
namespace {

struct Report {
  uint32_t callPercent;
  double overallPercent;
};

struct Call {
  int64_t lines;
  std::vector<Report> reports;
};

TEST(ProgressTracker, CombinesPerCallPercentsIntoTotalProgress) {
  // A 1000-line scan read in calls of 400, 400 and 200 lines (blocks of 100):
  // each call reports 0 first and then after every block.
  const std::vector<Call> kCalls = {
      {400, {{0, 0.0}, {25, 10.0}, {50, 20.0}, {75, 30.0}, {100, 40.0}}},
      {400, {{0, 40.0}, {25, 50.0}, {50, 60.0}, {75, 70.0}, {100, 80.0}}},
      {200, {{0, 80.0}, {50, 90.0}, {100, 100.0}}},
  };
  ProgressTracker tracker(1000);
  for (const Call& call : kCalls) {
    tracker.BeginCall(call.lines);
    for (const Report& report : call.reports) {
      EXPECT_NEAR(tracker.OverallFraction(report.callPercent) * 100.0, report.overallPercent, 1e-9)
          << "after " << tracker.LinesDone() << " lines, call at " << report.callPercent << "%";
    }
    tracker.EndCall(call.lines);
  }
  EXPECT_EQ(tracker.LinesDone(), 1000);
}

TEST(ProgressTracker, TruncatedPercentsAndOddValuesStayInRange) {
  // The library truncates (33, 66 for thirds) and may report over 100; the
  // total never goes back, never passes 100%, and an empty scan counts as done.
  ProgressTracker tracker(300);
  tracker.BeginCall(300);
  double last = 0.0;
  for (uint32_t percent : {0u, 33u, 66u, 100u, 250u}) {
    const double now = tracker.OverallFraction(percent);
    EXPECT_GE(now, last);
    EXPECT_LE(now, 1.0);
    last = now;
  }
  EXPECT_DOUBLE_EQ(last, 1.0);
  EXPECT_DOUBLE_EQ(ProgressTracker(0).OverallFraction(0), 1.0);
}

TEST(RenderProgressBar, FillsInProportion) {
  // The bar is filled in proportion and labelled with the truncated percentage.
  struct Row {
    double fraction;
    const char* bar;
  };
  const Row kTable[] = {
      {0.0, "[          ]   0%"},   {0.05, "[          ]   5%"}, {0.5, "[#####     ]  50%"},
      {0.999, "[######### ]  99%"}, {1.0, "[##########] 100%"},  {1.7, "[##########] 100%"},
      {-0.3, "[          ]   0%"},
  };
  for (const Row& row : kTable)
    EXPECT_EQ(RenderProgressBar(row.fraction, 10), row.bar) << row.fraction;
}

TEST(ProgressBar, DrawsOnlyWhenEnabledAndOnlyOnChange) {
  // Disabled (standard error is not a terminal) it writes nothing; enabled it
  // redraws in place only when the shown percentage changes and ends its line.
  for (bool enabled : {false, true}) {
    std::FILE* capture = std::tmpfile();
    ASSERT_NE(capture, nullptr);
    ProgressBar bar(capture, enabled);
    for (double fraction : {0.0, 0.001, 0.5, 0.504, 1.0}) bar.Show(fraction);
    bar.Finish();
    std::rewind(capture);
    std::string written;
    for (int c = 0; (c = std::fgetc(capture)) != EOF;) written += static_cast<char>(c);
    std::fclose(capture);
    if (!enabled) {
      EXPECT_TRUE(written.empty());
      continue;
    }
    size_t redraws = 0;
    for (char c : written) redraws += c == '\r';
    EXPECT_EQ(redraws, 3u) << written;  // 0%, 50%, 100%
    EXPECT_NE(written.find("100%"), std::string::npos);
    EXPECT_EQ(written.back(), '\n');
  }
}

}  // namespace
}  // namespace kvrscan
