#include "api/ScanControl.h"

namespace kvr {

int StartScan(ProgressCallback) { return 0; }
int StopScan() { return 0; }

}  // namespace kvr
