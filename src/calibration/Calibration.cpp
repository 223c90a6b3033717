#include "calibration/Calibration.h"

namespace kvr {

int RunCalibration() { return 0; }

}  // namespace kvr
