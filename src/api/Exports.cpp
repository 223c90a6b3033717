// The twelve exported functions: thin C entries over the library's
// operations. No exception crosses them; one that escapes is a failure.
#include <KVRScanSDK.h>

#include <exception>

#include "api/CarriageHoming.h"
#include "api/DeviceEntries.h"
#include "api/InstanceLock.h"
#include "api/Library.h"
#include "api/ScanControl.h"
#include "api/ScanRequest.h"
#include "device/ControllerInit.h"

namespace {

// Runs one export: a 0 keeps the reason of the step that failed (step
// None when nothing failed, such as a scan that simply ended) in the library
// object.
template <typename Operation>
int32_t Guarded(Operation operation) noexcept {
  try {
    kvr::ClearLastFailure();
    const int32_t result = operation();
    if (result == 0) kvr::TheLibrary().lastFailure = kvr::LastFailure();
    return result;
  } catch (...) {
    return 0;
  }
}

// Every export first asks the library whether it may run in the current
// state (api/Library.cpp holds the table); a refused call returns 0 without
// touching the device or the settings.
using kvr::Export;
using kvr::ExportAllowed;

}  // namespace

extern "C" {

KVRSCAN_API int32_t KVRSCAN_CALL LoadDriver(void) {
  return Guarded([] { return ExportAllowed(Export::LoadDriver) ? kvr::LoadDriver() : 0; });
}

KVRSCAN_API int32_t KVRSCAN_CALL FreeDriver(void) {
  return Guarded([] { return ExportAllowed(Export::FreeDriver) ? kvr::FreeDriver() : 0; });
}

KVRSCAN_API int32_t KVRSCAN_CALL _Open(void) {
  return Guarded(
      [] { return ExportAllowed(Export::Open) ? kvr::OpenScanner(kvr::TheLibrary().device) : 0; });
}

KVRSCAN_API int32_t KVRSCAN_CALL _Close(void) {
  return Guarded([] {
    return ExportAllowed(Export::Close) ? kvr::CloseScanner(kvr::TheLibrary().device) : 0;
  });
}

KVRSCAN_API int32_t KVRSCAN_CALL GetKeyStatus(uint8_t* key) {
  return Guarded([key] {
    if (ExportAllowed(Export::GetKeyStatus))
      return kvr::GetKeyStatus(kvr::TheLibrary().device, key);
    // A scan holds the scanner: answered as for a held lock.
    if (key != nullptr) *key = 255;
    return 0;
  });
}

KVRSCAN_API int32_t KVRSCAN_CALL CarriageHome(void) {
  return Guarded([] {
    return ExportAllowed(Export::CarriageHome) ? kvr::CarriageHome(kvr::TheLibrary().device) : 0;
  });
}

KVRSCAN_API int32_t KVRSCAN_CALL SetParameter(int32_t mode, int32_t resolution, int32_t left,
                                              int32_t top, int32_t pixelsPerLine,
                                              int32_t lineCount) {
  return Guarded([=] {
    if (!ExportAllowed(Export::SetParameter)) return 0;
    return kvr::SetParameter(mode, static_cast<uint32_t>(resolution), left, top, pixelsPerLine,
                             lineCount, 16);
  });
}

KVRSCAN_API int32_t KVRSCAN_CALL GetParameter(int32_t* resolution, int32_t* pixelsPerLine,
                                              int32_t* bytesPerLine, int32_t* lineCount,
                                              int32_t* linesPerBlock) {
  if (!resolution || !pixelsPerLine || !bytesPerLine || !lineCount || !linesPerBlock) return 0;
  return Guarded([=] {
    if (!ExportAllowed(Export::GetParameter)) return 0;
    return kvr::GetParameter(resolution, pixelsPerLine, bytesPerLine, lineCount, linesPerBlock);
  });
}

KVRSCAN_API int32_t KVRSCAN_CALL StartScan(ProgressCallback callback) {
  return Guarded(
      [callback] { return ExportAllowed(Export::StartScan) ? kvr::StartScan(callback) : 0; });
}

KVRSCAN_API int32_t KVRSCAN_CALL StopScan(void) {
  return Guarded([] { return ExportAllowed(Export::StopScan) ? kvr::StopScan() : 0; });
}

KVRSCAN_API int32_t KVRSCAN_CALL ReadScanData(uint8_t* buffer, int32_t lines, int32_t* lineCountOut,
                                              uint8_t colourOrder) {
  if (lineCountOut == nullptr || (buffer == nullptr && lines != 0)) return 0;
  return Guarded([=] {
    // A negative count is no number of lines: nothing is delivered.
    if (lines < 0) {
      *lineCountOut = 0;
      kvr::FailStep("ReadScanData", kvr::Step::Settings, "negative line count");
      return 0;
    }
    if (!ExportAllowed(Export::ReadScanData)) {
      *lineCountOut = 0;
      return 0;
    }
    return kvr::ReadScanData(buffer, static_cast<uint32_t>(lines), lineCountOut, colourOrder);
  });
}

KVRSCAN_API int32_t KVRSCAN_CALL TestEntry(int32_t code) {
  return Guarded([code] {
    return ExportAllowed(Export::TestEntry) ? kvr::TestEntry(kvr::TheLibrary().device, code) : 0;
  });
}

}  // extern "C"
