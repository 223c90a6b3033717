// Delivery of the scan's lines to the caller (host thread): blocks taken
// from the cache, reordered, cropped to the scan window, laid out in the
// caller's channel order, with progress callbacks that can cancel the scan.
#pragma once

#include <cstdint>

namespace kvr {

// The export ReadScanData: the first call after StartScan creates the cache
// and starts the writer thread, then delivers.
int ReadScanData(uint8_t* buffer, uint32_t lines, int32_t* lineCountOut, uint8_t colourOrder);
int Scanner_ReadScanData(uint8_t* buffer, uint32_t lines, int32_t* lineCountOut,
                         uint8_t colourOrder);

}  // namespace kvr
