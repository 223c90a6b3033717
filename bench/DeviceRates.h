// The scanner's own data rate at each resolution and mode, from the image
// pass the library programs (see DeviceRates.cpp).
#pragma once

#include <cstdint>
#include <vector>

namespace kvrbench {

struct DeviceRate {
  const char* mode = "";  // "colour 8" ...
  int layoutIndex = 0;    // 0 colour 8, 1 colour 16, 2 grey 8, 3 grey 16
  int dpi = 0;
  bool ok = false;
  uint32_t lineBytes = 0;  // raw line as the controller sends it
  double lineTimeUs = 0;   // one raw line of the pass
};

// Programs the image pass of every mode at 200, 300, 600, 1200 and 2400 dpi
// on the virtual scanner and reads back what was programmed.
std::vector<DeviceRate> MeasureDeviceRates();

}  // namespace kvrbench

namespace kvrbench {

// The device time of a whole scan (SetParameter to StopScan, lines read a
// block at a time) on a virtual scanner with the test chart, running fast:
// the time the scanner itself needs, in seconds; negative when it failed.
double MeasureScanDeviceTimeS(int32_t mode, int dpi, double widthMm, double heightMm);

}  // namespace kvrbench
