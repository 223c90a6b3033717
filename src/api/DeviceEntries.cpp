#include "api/DeviceEntries.h"

#include "api/InstanceLock.h"
#include "device/ControllerInit.h"
#include "device/ModelProfile.h"
#include "device/ScannerIds.h"
#include "device/UsbScanDevice.h"
#include "platform/Failure.h"

namespace kvr {

int OpenScanner(Device& device) {
  StepRun step("_Open");
  if (!step(Step::OpenDevice,
            [&] { return OpenDevice(device, ScannerVendorId, ScannerProductId); }))
    return 0;
  // The device stays open whatever the initialisation gives; _Close closes it.
  const bool ready = step(Step::InitController, [&] {
    return InitController(device, device.profile->idleSensorResolution);
  });
  return ready ? 1 : 0;
}

namespace {
constexpr uint8_t kKeyByteLockHeld = 255;
}

int GetKeyStatus(Device& device, uint8_t* key) {
  if (key == nullptr) return 0;
  // While any client holds the instance lock the device is theirs.
  InstanceLock probe;
  if (!ClaimLock(probe)) {
    *key = kKeyByteLockHeld;
    return 0;
  }
  ReleaseLock(probe);
  StepRun step("GetKeyStatus");
  if (!step(Step::OpenDevice,
            [&] { return OpenDevice(device, ScannerVendorId, ScannerProductId); }))
    return 0;
  // The link clears its buffer when no report comes; the caller's byte stays
  // as it was then.
  uint8_t report = 0;
  if (WaitKeyReport(device, &report, 1)) *key = report;
  CloseDevice(device);
  return 1;
}

int TestEntry(Device& device, int32_t code) {
  if (code != 1) return 0;
  StepRun step("TestEntry");
  step(Step::OpenDevice, [&] { return OpenDevice(device, ScannerVendorId, ScannerProductId); });
  CloseDevice(device);
  return 1;
}

int CloseScanner(Device& device) {
  return CloseDevice(device);
}

}  // namespace kvr
