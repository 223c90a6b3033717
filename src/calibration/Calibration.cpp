#include "calibration/Calibration.h"

#include "calibration/CapturePass.h"
#include "calibration/ReferenceCapture.h"
#include "calibration/Searches.h"
#include "calibration/ShadingTables.h"
#include "device/ControllerStatus.h"
#include "engine/MotorTables.h"

namespace kvr {

namespace {

constexpr float kPreMoveStepsPerSecond = 800.0f;
constexpr int32_t kDarkLines = 10;
constexpr uint32_t kLeadingPixels = 6;

// The plan's starting values with the offsets and exposures of `state`.
CalibrationValues StartingValues(const CalibrationPlan& plan, const CalibrationState& state) {
  CalibrationValues values;
  for (int c = 0; c < 3; ++c) {
    values.afeGain[c] = plan.start.afeGain[c];
    values.afeOffset[c] = state.afeOffset[c];
    values.afeOffsetIndex[c] = plan.start.afeOffsetIndex[c];
    values.exposure[c] = state.exposure[c];
  }
  values.linePeriod = plan.start.linePeriod;
  values.exposureLimit = plan.start.exposureLimit;
  return values;
}

}  // namespace

int RunCalibration(Device& device, const CalibrationPlan& plan, CalibrationState& state) {
  // Every step works on these values and new references; the state changes
  // only at the write-back, so a calibration that stops early leaves it as
  // it was.
  const CaptureWindow window{plan.row, plan.band};
  CalibrationValues working = StartingValues(plan, state);
  CapturedReferences white;
  CapturedReferences dark;

  if (!MoveCarriage(device, kPreMoveStepsPerSecond, plan.band.preMoveSteps, kAwayFromHome))
    return 0;
  WaitMotorIdle(device);

  if (!SearchAfeOffsets(device, window, working)) return 0;
  if (!SearchExposures(device, window, working)) return 0;
  if (!CaptureReference(device, window, working, ReferenceKind::White, plan.grey,
                        plan.band.whiteLines, white))
    return 0;
  if (!CaptureReference(device, window, working, ReferenceKind::Dark, plan.grey, kDarkLines,
                        dark))
    return 0;

  for (int c = 0; c < 3; ++c) {
    state.afeOffset[c] = working.afeOffset[c];
    state.exposure[c] = working.exposure[c];
  }
  const auto rawPixels = static_cast<uint16_t>(plan.band.rawPixels);
  if (!plan.grey) {
    // Replacing the stored references releases the previous ones.
    state.white = white.colour;
    state.dark = dark.colour;
    return UploadColourShading(device, state.white, state.dark, rawPixels, kLeadingPixels);
  }
  state.whiteGrey = white.grey;
  state.darkGrey = dark.grey;
  return UploadGreyShading(device, state.whiteGrey.get(), state.darkGrey.get(), rawPixels,
                           kLeadingPixels);
}

}  // namespace kvr
