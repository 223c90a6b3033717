// The NQ4471's motor speed curves (steps per second, strictly rising whole
// numbers), generated once by scripts/generate-motor-curves.py.
#pragma once

#include <cstdint>

namespace kvr {

constexpr uint32_t kFastMotorCurveCount = 1000;  // 15 .. 9019
constexpr uint32_t kSlowMotorCurveCount = 510;   // 5 .. 2096

extern const float kFastMotorCurveSpeeds[kFastMotorCurveCount];
extern const float kSlowMotorCurveSpeeds[kSlowMotorCurveCount];

}  // namespace kvr
