// The calibration sequence run before every scan, on a working copy of the
// stored settings.
#pragma once

namespace kvr {

int RunCalibration();

}  // namespace kvr
