// The carriage's motion in device time: a sequence of microstep runs (ramps
// from a step table, or runs at one rate) with the position, in 1/16 full
// steps from home, interpolated within each microstep.
#pragma once

#include <cstdint>
#include <vector>

namespace kvrsim {

class MotionPlan {
 public:
  // The carriage at rest at `position` from `nowUs` on.
  void Rest(double nowUs, double position);

  // Runs appended after the end of the plan. `sixteenths` is the length of
  // one microstep in 1/16 full steps, `direction` +1 away from home, -1 toward.
  void AppendRamp(const std::vector<double>& microstepUs, int direction, double sixteenths);
  void AppendRun(uint64_t count, double microstepUs, int direction, double sixteenths);

  // The carriage stops where it is at `timeUs` (after its last whole microstep).
  void StopAt(double timeUs);
  // Mechanical limits: the home sensor stops a move toward home at `minimum`,
  // the end stop one away from home at `maximum`.
  void Limit(double minimum, double maximum);

  double StartUs() const { return startUs_; }
  double EndUs() const;
  double PositionAt(double timeUs) const;
  bool Busy(double timeUs) const { return timeUs < EndUs(); }

 private:
  struct Run {
    double startUs = 0;
    double startPosition = 0;
    int direction = 1;
    double sixteenths = 1;
    uint64_t count = 0;
    double microstepUs = 0;        // runs at one rate
    std::vector<double> endsUs;    // ramps: end of microstep i, from startUs
    double EndOffsetUs(uint64_t microsteps) const;  // time after startUs of that many
    double DurationUs() const { return EndOffsetUs(count); }
    double EndPosition() const { return startPosition + direction * sixteenths * double(count); }
    uint64_t CompletedAt(double offsetUs, double* fraction) const;
  };
  double startUs_ = 0;
  double restPosition_ = 0;
  std::vector<Run> runs_;
  double minimum_ = -1e300;
  double maximum_ = 1e300;

  double TailUs() const;
  double TailPosition() const;
};

}  // namespace kvrsim
