#include "api/LibraryState.h"

#include "api/InstanceLock.h"
#include "api/ScanSettings.h"
#include "api/Library.h"
#include "device/ControllerInit.h"
#include "device/ModelProfile.h"
#include "device/RegisterProtocol.h"
#include "device/UsbScanDevice.h"
#include "device/links/LinkBackend.h"
#include "device/links/SimulatorLink.h"
#include "engine/MotorTables.h"
#include "engine/ScanProgramming.h"
#include "platform/Clock.h"
#include "platform/Log.h"

namespace kvr {

void ResetLibraryForTests() {
  // The library object goes first: a writer still running is cancelled and
  // joined before the records it uses are reset.
  DestroyLibrary();
  CloseDevice();
  TheUsbScanDevice.vendorId = 0;
  TheUsbScanDevice.productId = 0;
  RegisterShadow.fill(0);
  ControllerRuntime = ControllerRuntimeValues{};
  ScanRuntime = ScanRuntimeValues{};
  MotorTiming = MotorTimingValues{};
  AttachVirtualScanner(nullptr);
  SetBackendForTests(nullptr);
  ResetSimulatorBackends();
  platform::SetClockSeam(nullptr);
  platform::ReloadLogLevel();
}

}  // namespace kvr
