#include "calibration/Searches.h"

namespace kvr {

int SearchAfeOffsets(ScanSettings&) { return 0; }
int SearchExposures(ScanSettings&) { return 0; }

}  // namespace kvr
