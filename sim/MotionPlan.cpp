/*
 * Keeps carriage motion as a chain of runs, each starting at the time and position where the one
 * before it ends. Rest opens a new plan and clears the limits, the append methods extend it, and
 * StopAt and Limit cut it short. Position is then computed on demand from the time, so no state
 * advances as the clock moves. Limit works on the runs present, so it belongs after the appends.
 */
#include "MotionPlan.h"

#include <algorithm>
#include <cmath>

namespace kvrsim {

double MotionPlan::Run::EndOffsetUs(uint64_t microsteps) const {
  if (microsteps == 0) return 0;
  // A non-empty endsUs marks a ramp, and its size must equal count; an empty one means a constant
  // rate.
  if (!endsUs.empty()) return endsUs[std::min<uint64_t>(microsteps, endsUs.size()) - 1];
  return microstepUs * double(microsteps);
}

uint64_t MotionPlan::Run::CompletedAt(double offsetUs, double* fraction) const {
  *fraction = 0;
  if (offsetUs <= 0) return 0;
  if (offsetUs >= DurationUs()) return count;
  uint64_t done;
  double begin;
  double length;
  if (!endsUs.empty()) {
    // A microstep ending exactly at the offset counts as done. With ends 100, 180 and 240, offset
    // 200 gives done = 2 and fraction 20 / 60. The duration check above keeps endsUs[done] in
    // range.
    done = static_cast<uint64_t>(std::upper_bound(endsUs.begin(), endsUs.end(), offsetUs) -
                                 endsUs.begin());
    begin = done == 0 ? 0 : endsUs[done - 1];
    length = endsUs[done] - begin;
  } else {
    done = static_cast<uint64_t>(offsetUs / microstepUs);
    // Rounding in the division can reach count although the offset is below the duration.
    if (done >= count) return count;
    begin = microstepUs * double(done);
    length = microstepUs;
  }
  *fraction = length > 0 ? (offsetUs - begin) / length : 0;
  return done;
}

void MotionPlan::Rest(double nowUs, double position) {
  startUs_ = nowUs;
  restPosition_ = position;
  runs_.clear();
  minimum_ = -1e300;
  maximum_ = 1e300;
}

double MotionPlan::TailUs() const {
  return runs_.empty() ? startUs_ : runs_.back().startUs + runs_.back().DurationUs();
}

double MotionPlan::TailPosition() const {
  return runs_.empty() ? restPosition_ : runs_.back().EndPosition();
}

void MotionPlan::AppendRamp(const std::vector<double>& microstepUs, int direction,
                            double sixteenths) {
  if (microstepUs.empty()) return;
  Run run;
  run.startUs = TailUs();
  run.startPosition = TailPosition();
  run.direction = direction;
  run.sixteenths = sixteenths;
  run.count = microstepUs.size();
  run.endsUs.resize(microstepUs.size());
  double sum = 0;
  // Durations become running end times, sorted so that CompletedAt can search them.
  for (size_t i = 0; i < microstepUs.size(); ++i) run.endsUs[i] = sum += microstepUs[i];
  runs_.push_back(std::move(run));
}

void MotionPlan::AppendRun(uint64_t count, double microstepUs, int direction, double sixteenths) {
  if (count == 0) return;
  Run run;
  run.startUs = TailUs();
  run.startPosition = TailPosition();
  run.direction = direction;
  run.sixteenths = sixteenths;
  run.count = count;
  run.microstepUs = microstepUs;
  runs_.push_back(std::move(run));
}

void MotionPlan::StopAt(double timeUs) {
  for (size_t i = 0; i < runs_.size(); ++i) {
    Run& run = runs_[i];
    // Runs already finished stay, because they hold the position reached so far.
    if (timeUs >= run.startUs + run.DurationUs()) continue;
    double fraction;
    const uint64_t done = run.CompletedAt(timeUs - run.startUs, &fraction);
    run.count = done;
    if (!run.endsUs.empty()) run.endsUs.resize(done);
    // Drops the later runs, and this one too if no microstep was completed.
    runs_.resize(done == 0 ? i : i + 1);
    return;
  }
}

void MotionPlan::Limit(double minimum, double maximum) {
  minimum_ = minimum;
  maximum_ = maximum;
  for (size_t i = 0; i < runs_.size(); ++i) {
    Run& run = runs_[i];
    const double end = run.EndPosition();
    double bound;
    if (run.direction < 0 && end < minimum) {
      bound = minimum;
    } else if (run.direction > 0 && end > maximum) {
      bound = maximum;
    } else {
      continue;
    }
    const double travel = std::fabs(bound - run.startPosition);
    // Rounded up so that the run reaches the bound: 10 sixteenths in microsteps of 4 take 3,
    // ending at 12, which PositionAt clamps to 10.
    const uint64_t reach =
        std::min<uint64_t>(run.count, static_cast<uint64_t>(std::ceil(travel / run.sixteenths)));
    run.count = reach;
    if (!run.endsUs.empty()) run.endsUs.resize(reach);
    runs_.resize(reach == 0 ? i : i + 1);
    // With no run left, PositionAt falls back to the rest position, so that must be the bound.
    if (runs_.empty()) restPosition_ = bound;
    return;
  }
}

double MotionPlan::EndUs() const { return TailUs(); }

double MotionPlan::PositionAt(double timeUs) const {
  double position = restPosition_;
  for (const Run& run : runs_) {
    if (timeUs < run.startUs) break;
    double fraction;
    const uint64_t done = run.CompletedAt(timeUs - run.startUs, &fraction);
    position = run.startPosition + run.direction * run.sixteenths * (double(done) + fraction);
    // An unfinished run holds the current position; otherwise the next run takes over from its
    // end.
    if (done < run.count) break;
  }
  return std::clamp(position, minimum_, maximum_);
}

}  // namespace kvrsim
