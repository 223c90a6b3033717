// Runs a whole scan through the public exports, as a host application does.
#pragma once

#include <KVRScanSDK.h>

#include <cstdint>
#include <vector>

namespace kvrtest {

struct ScanRequest {
  int32_t mode = 0;  // 0 colour 8, 1 grey 8, 3 colour 16, 4 grey 16
  int32_t resolution = 300;
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 64;
  int32_t lines = 16;
  uint8_t colourOrder = 0;
  ProgressCallback callback = nullptr;
  // Lines asked per ReadScanData call; 0 asks for one block (linesPerBlock).
  int32_t linesPerCall = 0;
};

struct ScanResult {
  int32_t setParameter = 0;
  int32_t startScan = 0;
  int32_t stopScan = 0;
  int32_t bytesPerLine = 0;
  int32_t linesPerBlock = 0;
  int32_t linesDelivered = 0;
  bool readFailed = false;  // a ReadScanData call returned 0
  std::vector<uint8_t> image;  // linesDelivered × bytesPerLine bytes
};

// SetParameter, StartScan, ReadScanData until every line is delivered (or a
// call fails), StopScan. Does not claim the instance lock.
ScanResult RunScan(const ScanRequest& request);

// Bytes per delivered pixel of a mode.
int BytesPerPixel(int32_t mode);

}  // namespace kvrtest
