// Sequencing of a scan: StartScan opens, initialises, calibrates, programs
// and starts it; StopScan waits for the reading, releases the cache, ends
// the pass, homes the carriage and closes the device.
#pragma once

#include <KVRScanSDK.h>

namespace kvr {

int StartScan(ProgressCallback callback);
int StopScan();

}  // namespace kvr
