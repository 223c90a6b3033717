#include "engine/MotorTables.h"

namespace kvr {

MotorTimingValues MotorTiming;

const MotorCurve& CurveForSpeed(float stepsPerSecond) {
  return stepsPerSecond > kSlowCurveLimit ? Profile.fastMotorCurve : Profile.slowMotorCurve;
}

int ChooseStepDivider(uint32_t) { return 0; }
int SetStepDivider(uint8_t) { return 0; }
int SetPrimaryStepType(int) { return 0; }
int SetSecondaryStepType(int) { return 0; }
int BuildPrimaryTable(const MotorCurve&, float, int, uint32_t*) { return 0; }
int BuildSecondaryTable(const MotorCurve&, float, int, int, uint32_t*) { return 0; }
int UploadPrimaryTable(const uint16_t*, uint32_t) { return 0; }
int ProgramFeed(int32_t) { return 0; }
int ProgramMotorPhase() { return 0; }
int WriteFieldQuad(uint16_t, int, int, int, int) { return 0; }
int MoveCarriage(float, int32_t, uint8_t) { return 0; }
int MoveCarriageStepped(float, int32_t, uint8_t, int) { return 0; }

}  // namespace kvr
