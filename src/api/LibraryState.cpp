#include "api/LibraryState.h"

#include "api/InstanceLock.h"
#include "api/ScanSettings.h"
#include "cache/DataCache.h"
#include "cache/WriterThread.h"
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
  // A writer thread still running would outlive the records it uses.
  WaitWriterThreadEnd(WriterThread);
  WriterThread.handle = -1;
  DestroyCache(ScanCache);
  CloseDevice();
  TheUsbScanDevice.vendorId = 0;
  TheUsbScanDevice.productId = 0;
  ReleaseLock(ModuleLock);
  StoredSettings = ScanSettings{};
  Profile = DefaultModelProfile();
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
