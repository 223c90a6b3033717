// Motor step tables built from the profile's speed curves, the step-timer
// prescaler, the start feed and stand-alone carriage moves.
#pragma once

#include <cstdint>

#include "device/Device.h"
#include "device/ModelProfile.h"

namespace kvr {

// Direction of a move: away from home (the scan direction) or toward it.
constexpr uint8_t kAwayFromHome = 1;
constexpr uint8_t kTowardHome = 0;

// The fast curve above 2095 steps per second, the slow curve otherwise.
const MotorCurve& CurveForSpeed(const ModelProfile& profile, float stepsPerSecond);

int ChooseStepDivider(Device& device, uint32_t stepPeriodCounts);
int SetStepDivider(Device& device, uint8_t divider);
int SetPrimaryStepType(Device& device, int stepType);
int SetSecondaryStepType(Device& device, int stepType);
int BuildPrimaryTable(Device& device, const MotorCurve& curve, float targetSpeed, int stepType,
                      uint32_t* length);
// motorCode -1: leave register 0x3B's move-table codes as they are.
int BuildSecondaryTable(Device& device, const MotorCurve& curve, float targetSpeed, int stepType,
                        int motorCode, uint32_t* length);
int UploadPrimaryTable(Device& device, const uint16_t* entries, uint32_t count);
int ProgramFeed(Device& device, int32_t fullSteps);
int ProgramMotorPhase(Device& device);
// Fields f6, f4, f2, f0 replace bits 6..7, 4..5, 2..3, 0..1; -1 keeps a field.
int WriteFieldQuad(Device& device, uint16_t index, int f6, int f4, int f2, int f0);
int MoveCarriage(Device& device, float stepsPerSecond, int32_t fullSteps, uint8_t direction);
int MoveCarriageStepped(Device& device, float stepsPerSecond, int32_t fullSteps, uint8_t direction,
                        int stepType);

}  // namespace kvr
