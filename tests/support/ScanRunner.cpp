/*
 * Drives one scan from SetParameter to StopScan and gathers the lines and each call's outcome in a
 * ScanResult. If the parameters cannot be set or read back, it returns early with the later fields
 * still 0. Once StartScan has been called, StopScan follows even if the start or a read failed.
 */
#include "support/ScanRunner.h"

#include <algorithm>

namespace kvrtest {

int BytesPerPixel(int32_t mode) {
  switch (mode) {
    case 0: return 3;
    case 1: return 1;
    case 3: return 6;
    case 4: return 2;
    default: return 0;
  }
}

ScanResult RunScan(const ScanRequest& request) {
  ScanResult result;
  result.setParameter = SetParameter(request.mode, request.resolution, request.left, request.top,
                                     request.width, request.lines);
  if (!result.setParameter) return result;
  int32_t resolution = 0, width = 0, lines = 0;
  if (!GetParameter(&resolution, &width, &result.bytesPerLine, &lines, &result.linesPerBlock))
    return result;
  result.startScan = StartScan(request.callback);
  if (result.startScan) {
    const int32_t perCall = request.linesPerCall > 0 ? request.linesPerCall : result.linesPerBlock;
    result.image.resize(static_cast<size_t>(lines) * static_cast<size_t>(result.bytesPerLine));
    while (result.linesDelivered < lines) {
      // The last call asks only for what is left: 16 lines at 7 per call are asked as 7, 7 and 2.
      const int32_t ask = std::min(perCall, lines - result.linesDelivered);
      int32_t got = 0;
      const int32_t ok = ReadScanData(
          result.image.data() +
              static_cast<size_t>(result.linesDelivered) * static_cast<size_t>(result.bytesPerLine),
          ask, &got, request.colourOrder);
      // Lines from a failing call still count, and the clamp keeps the next write offset inside
      // the image.
      result.linesDelivered += std::clamp(got, 0, ask);
      if (!ok) {
        result.readFailed = true;
        break;
      }
    }
    result.image.resize(static_cast<size_t>(result.linesDelivered) *
                        static_cast<size_t>(result.bytesPerLine));
  }
  result.stopScan = StopScan();
  return result;
}

}  // namespace kvrtest
