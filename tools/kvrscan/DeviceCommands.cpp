#include "DeviceCommands.h"

#include <cstdio>

#include "KVRScanSDK.h"
#include "ScanCommand.h"

namespace kvrscan {
namespace {

// The front-panel key byte's value while another client holds the scanner.
constexpr uint8_t kKeyScannerBusy = 255;

// The device names and descriptions, as the SANE backend lists them.
constexpr const char* kUsbDevice = "device `kvrscan:usb' is a KVR NQ4471 flatbed scanner";
constexpr const char* kVirtualDevice =
    "device `kvrscan:virtual' is a KVR NQ4471 (virtual scanner) flatbed scanner";

}  // namespace

// --home and --test claim the scanner first, so they never disturb another
// program's scan.

int RunHome() {
  if (!LoadDriver()) {
    ReportError("scanner busy: another program is using it");
    return kExitFailure;
  }
  const int32_t homed = CarriageHome();
  FreeDriver();
  if (!homed) {
    ReportError("no scanner found");
    return kExitFailure;
  }
  return kExitOk;
}

int RunKey() {
  uint8_t key = 0;  // stays 0 when the scanner sends no key report
  if (!GetKeyStatus(&key)) {
    ReportError(key == kKeyScannerBusy ? "scanner busy: another program is using it"
                                       : "no scanner found");
    return kExitFailure;
  }
  std::printf("%u\n", static_cast<unsigned>(key));
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

int RunTest() {
  if (!LoadDriver()) {
    ReportError("scanner busy: another program is using it");
    return kExitFailure;
  }
  const int32_t ran = TestEntry(1);
  FreeDriver();
  if (!ran) {
    ReportError("the library's self-test refused to run");
    return kExitFailure;
  }
  std::printf(
      "self-test done: the scanner was opened and closed if present "
      "(the library does not report whether one was found)\n");
  return kExitOk;
}

// GetKeyStatus opens the scanner and reads its key without initialising it:
// a quick probe that moves nothing. A scanner held by another program
// cannot be probed; the lock is only held by a client of the scanner, so it
// is listed all the same, with a note on standard error.
int RunListDevices(bool simulated) {
  uint8_t key = 0;
  const int32_t answers = GetKeyStatus(&key);
  const bool held = !answers && key == kKeyScannerBusy;
  if (!answers && !held) {
    ReportError("no scanner found");
    return kExitFailure;
  }
  std::printf("%s\n", simulated ? kVirtualDevice : kUsbDevice);
  if (held) ReportError("the scanner is in use by another program");
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

}  // namespace kvrscan
