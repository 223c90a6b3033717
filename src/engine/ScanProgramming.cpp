#include "engine/ScanProgramming.h"

namespace kvr {

ScanRuntimeValues ScanRuntime;

int ProgramScanPass(const ScanJob&) { return 0; }

}  // namespace kvr
