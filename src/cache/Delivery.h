// Delivery of the scan's lines to the caller (host thread): blocks taken
// from the session's cache, reordered, cropped to the scan window, laid out
// in the caller's channel order, with progress callbacks that can cancel
// the scan.
#pragma once

#include <cstdint>

namespace kvr {

class ScanSession;

// Delivers `lines` lines of the session's scan (its writer started), or
// ends early with result 0 and the lines actually delivered in
// *lineCountOut when the writer has stopped without a cancel and the cache
// holds no more. A cancel ends the call with result 1 and the asked count,
// as every call does while it stays set.
int Scanner_ReadScanData(ScanSession& session, uint8_t* buffer, uint32_t lines,
                         int32_t* lineCountOut, uint8_t colourOrder);

}  // namespace kvr
