// Sequencing of a scan: StartScan opens, initialises, calibrates, programs
// and starts it; StopScan waits for the reading, releases the cache, ends
// the pass, homes the carriage and closes the device; ReadScanData hands
// the scan's lines over.
#pragma once

#include <KVRScanSDK.h>

namespace kvr {

int StartScan(ProgressCallback callback);
int StopScan();
// The first call of a scan starts its cache writer, then every call
// delivers; without a scan: 0 with no lines.
int ReadScanData(uint8_t* buffer, uint32_t lines, int32_t* lineCountOut, uint8_t colourOrder);

}  // namespace kvr
