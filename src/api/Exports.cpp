// The twelve exported functions: thin C entries over the library's
// operations. No exception crosses them; one that escapes is a failure.
#include <KVRScanSDK.h>

#include <exception>

#include "api/CarriageHoming.h"
#include "api/DeviceEntries.h"
#include "api/InstanceLock.h"
#include "api/ScanControl.h"
#include "api/ScanSettings.h"
#include "cache/Delivery.h"
#include "cache/WriterThread.h"
#include "device/ControllerInit.h"

namespace {

template <typename Operation>
int32_t Guarded(Operation operation) noexcept {
  try {
    return operation();
  } catch (...) {
    return 0;
  }
}

// While the cache writer thread reads a scan it is the only user of the
// device link and reads the scan's settings. An export that would open,
// close or use the link, or change the settings, is outside the calling
// order then; it is refused with 0, touching nothing, so that the writer
// never finds its link closed under it.
bool ScanIsBeingRead() { return kvr::WriterThread.running.load() != 0; }

}  // namespace

extern "C" {

KVRSCAN_API int32_t KVRSCAN_CALL LoadDriver(void) {
  return Guarded([] { return kvr::LoadDriver(); });
}

KVRSCAN_API int32_t KVRSCAN_CALL FreeDriver(void) {
  return Guarded([] { return kvr::FreeDriver(); });
}

KVRSCAN_API int32_t KVRSCAN_CALL _Open(void) {
  if (ScanIsBeingRead()) return 0;
  return Guarded([] { return kvr::OpenScanner(); });
}

KVRSCAN_API int32_t KVRSCAN_CALL _Close(void) {
  if (ScanIsBeingRead()) return 0;
  return Guarded([] { return kvr::CloseScanner(); });
}

KVRSCAN_API int32_t KVRSCAN_CALL GetKeyStatus(uint8_t* key) {
  // A scan being read holds the scanner: answered as for a held lock.
  if (ScanIsBeingRead()) {
    if (key != nullptr) *key = 255;
    return 0;
  }
  return Guarded([key] { return kvr::GetKeyStatus(key); });
}

KVRSCAN_API int32_t KVRSCAN_CALL CarriageHome(void) {
  if (ScanIsBeingRead()) return 0;
  return Guarded([] { return kvr::CarriageHome(); });
}

KVRSCAN_API int32_t KVRSCAN_CALL SetParameter(int32_t mode, int32_t resolution, int32_t left,
                                               int32_t top, int32_t pixelsPerLine,
                                               int32_t lineCount) {
  if (ScanIsBeingRead()) return 0;
  return Guarded([=] {
    return kvr::SetParameter(mode, static_cast<uint32_t>(resolution), left, top, pixelsPerLine,
                             lineCount, 16);
  });
}

KVRSCAN_API int32_t KVRSCAN_CALL GetParameter(int32_t* resolution, int32_t* pixelsPerLine,
                                               int32_t* bytesPerLine, int32_t* lineCount,
                                               int32_t* linesPerBlock) {
  if (!resolution || !pixelsPerLine || !bytesPerLine || !lineCount || !linesPerBlock) return 0;
  return Guarded([=] {
    return kvr::GetParameter(resolution, pixelsPerLine, bytesPerLine, lineCount, linesPerBlock);
  });
}

KVRSCAN_API int32_t KVRSCAN_CALL StartScan(ProgressCallback callback) {
  if (ScanIsBeingRead()) return 0;
  return Guarded([callback] { return kvr::StartScan(callback); });
}

KVRSCAN_API int32_t KVRSCAN_CALL StopScan(void) {
  return Guarded([] { return kvr::StopScan(); });
}

KVRSCAN_API int32_t KVRSCAN_CALL ReadScanData(uint8_t* buffer, int32_t lines,
                                               int32_t* lineCountOut, uint8_t colourOrder) {
  if (lineCountOut == nullptr || (buffer == nullptr && lines != 0)) return 0;
  return Guarded([=] {
    return kvr::ReadScanData(buffer, static_cast<uint32_t>(lines), lineCountOut, colourOrder);
  });
}

KVRSCAN_API int32_t KVRSCAN_CALL TestEntry(int32_t code) {
  if (ScanIsBeingRead()) return 0;
  return Guarded([code] { return kvr::TestEntry(code); });
}

}  // extern "C"
