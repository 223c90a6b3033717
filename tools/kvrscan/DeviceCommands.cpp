#include "DeviceCommands.h"

#include <cstdio>
#include <cstdlib>

#include "KVRScanSDK.h"
#include "ScanCommand.h"
#include "UsbPresence.h"

namespace kvrscan {
namespace {

// The front-panel key byte's value while another client holds the scanner.
constexpr uint8_t kKeyScannerBusy = 255;

// The device names and descriptions, as the SANE backend lists them.
constexpr const char* kUsbDevice = "device `kvrscan:usb' is a KVR NQ4471 flatbed scanner";
constexpr const char* kVirtualDevice =
    "device `kvrscan:virtual' is a KVR NQ4471 (virtual scanner) flatbed scanner";

// The library reads KVRSCAN_SIMULATOR when it opens the device: set, it
// opens the virtual scanner, which is there whenever its document is.
bool Simulated() {
  const char* simulator = std::getenv("KVRSCAN_SIMULATOR");
  return simulator != nullptr && *simulator != '\0';
}

// A client holds the lock: is this run's scanner there all the same?
bool HeldScannerThere() {
  return Simulated() || kvrpresence::ScannerOnUsb() != kvrpresence::UsbPresence::Absent;
}

}  // namespace

void ReportHeld() {
  ReportError(HeldScannerThere() ? "scanner busy: another program is using it"
                                 : "no scanner found");
}

// --home and --test claim the scanner first, so they never disturb another
// program's scan.

int RunHome() {
  if (!LoadDriver()) {
    ReportHeld();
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
    if (key == kKeyScannerBusy) {
      ReportHeld();
    } else {
      ReportError("no scanner found");
    }
    return kExitFailure;
  }
  std::printf("%u\n", static_cast<unsigned>(key));
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

int RunTest() {
  if (!LoadDriver()) {
    ReportHeld();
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
// cannot be probed; it is listed, with a note on standard error, when it is
// there all the same (the lock may be held for the virtual scanner).
int RunListDevices(bool simulated) {
  uint8_t key = 0;
  const int32_t answers = GetKeyStatus(&key);
  const bool held = !answers && key == kKeyScannerBusy;
  if (!answers && (!held || !HeldScannerThere())) {
    ReportError("no scanner found");
    return kExitFailure;
  }
  std::printf("%s\n", simulated ? kVirtualDevice : kUsbDevice);
  if (held) ReportError("the scanner is in use by another program");
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

}  // namespace kvrscan
