// Everything particular to the NQ4471 hardware, as data: clock figures,
// register and AFE images, sensor-mode sets, the motor table memory map, the
// motor speed curves and the offset map. Constant: what a scan chooses per
// use (the sensor resolution, the step mode) travels in its plan and jobs.
#pragma once

#include <array>
#include <cstdint>

#include "device/RegisterProtocol.h"

namespace kvr {

struct AfeSetting {
  uint8_t number;  // AFE register 0..7
  uint8_t value;   // written as the low data byte, high byte 0
};

struct MotorCurve {
  uint32_t count;
  const float* speeds;  // steps per second, strictly rising whole numbers
};

struct ModelProfile {
  std::array<uint16_t, 512> offsetDacMap;
  int32_t mainClockMhz;
  int32_t auxClockMhz;
  int32_t timingDivider;
  int32_t shadingGainSelect;
  uint8_t register0BLowBits;
  int32_t register08Select;
  std::array<RegisterSetting, 117> initialRegisters;
  std::array<AfeSetting, 8> initialAfeRegisters;
  std::array<uint32_t, 5> motorTableAddress;
  int32_t motorTableGranule;
  int32_t motorTableMaxEntries;
  int32_t motorStepsPerInch;
  int32_t moveStepMode;
  int32_t scanMotorCode;
  int32_t moveMotorCode;
  float moveSpeed;
  std::array<std::array<RegisterSetting, 37>, 4> modeRegisterSets;  // pixelDivider 1, 2, 4, 8
  std::array<std::array<AfeSetting, 8>, 3> modeAfeSets;             // pixelDivider 1, 2, 4
  MotorCurve fastMotorCurve;
  MotorCurve slowMotorCurve;
};

// The profile of the NQ4471.
const ModelProfile& DefaultModelProfile();
extern const ModelProfile& Profile;

// Speed above which a table uses the fast curve.
constexpr float kSlowCurveLimit = 2095.0f;

}  // namespace kvr
