#include "engine/ScanPlan.h"

namespace kvr {
bool PlanScan(const ScanSettings& request, ScanPlan* plan) {
  if (!ScanSettingsAreScannable(request)) return false;
  const ResolutionRow* row = ResolutionRowOf(request.resolution);
  if (row == nullptr) return false;
  ScanPlan derived;
  derived.row = row;
  derived.rawLineBytes = request.rawLineBytes;
  derived.linesPerBlock = LinesPerBlock(request);
  derived.sensorResolution = row->sensorResolution;
  derived.calibrationStepMode = kCalibrationStepMode;
  derived.scanStepMode = row->scanStepMode;
  derived.calibration = CalibrationBandFor(request.resolution);
  *plan = derived;
  return true;
}

}  // namespace kvr
