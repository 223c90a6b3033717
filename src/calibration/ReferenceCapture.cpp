#include "calibration/ReferenceCapture.h"

namespace kvr {

int CaptureDarkReference(ScanSettings&) { return 0; }
int CaptureWhiteReference(ScanSettings&) { return 0; }

}  // namespace kvr
