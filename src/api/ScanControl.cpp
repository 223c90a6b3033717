#include "api/ScanControl.h"

#include "api/CarriageHoming.h"
#include "api/ScanSettings.h"
#include "cache/DataCache.h"
#include "cache/WriterThread.h"
#include "calibration/Calibration.h"
#include "calibration/ShadingTables.h"
#include "datapath/LineAcquisition.h"
#include "device/ControllerInit.h"
#include "device/ControllerStatus.h"
#include "device/ModelProfile.h"
#include "device/RegisterProtocol.h"
#include "device/UsbScanDevice.h"
#include "engine/JobBuilders.h"

namespace kvr {

namespace {

// Scans up to 300 dpi run the sensor at 1200 dpi and step in quarter steps;
// finer scans run it at 2400 dpi in eighth steps. Calibration always steps
// in eighth steps.
constexpr uint32_t kLowResolutionLimit = 300;
constexpr int32_t kCalibrationStepMode = 8;

int32_t SensorResolutionFor(uint32_t resolution) {
  return resolution <= kLowResolutionLimit ? 1200 : 2400;
}

int32_t ScanStepModeFor(uint32_t resolution) { return resolution <= kLowResolutionLimit ? 4 : 8; }

}  // namespace

int StartScan(ProgressCallback callback) {
  ScanSettings& settings = StoredSettings;
  // Settings without geometry, or a window outside the raw line, never
  // reach the device.
  if (!ScanSettingsAreScannable(settings)) return 0;
  settings.progressCallback = callback;
  Profile.scanStepMode = kCalibrationStepMode;
  Profile.sensorResolution = SensorResolutionFor(settings.resolution);
  if (!OpenDevice(ScannerVendorId, ScannerProductId)) return 0;
  if (!InitController()) return 0;
  WriteRegisterBits(0x3A, 2, 1, 1);
  if (!RunCalibration()) return 0;
  Profile.scanStepMode = ScanStepModeFor(settings.resolution);
  // Calibration ends with the lamp off; switch it on unless it is lit.
  int lampOn = 0;
  if (!IsLampOn(&lampOn)) return 0;
  if (!lampOn && !SetLamp(1)) return 0;
  if (!UploadGammaTables(settings.gamma)) return 0;
  if (!PrepareImageScan(0, 0, 1, settings)) return 0;
  settings.firstReadPending = 1;
  return StartPass();
}

int StopScan() {
  WaitWriterThreadEnd(WriterThread);
  // A scan stopped before its first read is over: a later read must not
  // start a writer on a closed device.
  StoredSettings.firstReadPending = 0;
  if (!DestroyCache(ScanCache)) {
    CloseDevice();
    return 0;
  }
  // A second StopScan, or one after a failed start that closed nothing,
  // finds no device and has nothing to end.
  if (!DeviceIsOpen()) return 1;
  if (!EndPass()) {
    CloseDevice();
    return 0;
  }
  WaitMotorIdle();
  HomeCarriage();
  CloseDevice();
  return 1;
}

}  // namespace kvr
