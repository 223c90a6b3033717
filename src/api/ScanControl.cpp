#include "api/ScanControl.h"

#include "api/CarriageHoming.h"
#include "api/Library.h"
#include "api/ScanRequest.h"
#include "cache/Delivery.h"
#include "calibration/Calibration.h"
#include "calibration/ShadingTables.h"
#include "datapath/LineAcquisition.h"
#include "device/ControllerInit.h"
#include "device/ControllerStatus.h"
#include "device/ModelProfile.h"
#include "device/RegisterProtocol.h"
#include "device/UsbScanDevice.h"
#include "engine/JobBuilders.h"
#include "engine/ScanPlan.h"
#include "engine/ScanProgramming.h"
#include "platform/Failure.h"

namespace kvr {

namespace {

// Homes the carriage when the home sensor says it is away, as CarriageHome
// does, and initialises the controller again so that the scan starts from
// the state of a scan begun at home. 0 when it cannot be brought home.
int StartFromHome(Device& device, int32_t sensorResolution) {
  int atHome = 0;
  if (!IsAtHome(device, &atHome)) return 0;
  if (atHome) return 1;
  if (!HomeCarriage(device)) return 0;
  if (!IsAtHome(device, &atHome) || !atHome) return 0;
  return InitController(device, sensorResolution);
}

}  // namespace

int StartScan(ProgressCallback callback) {
  Library& library = TheLibrary();
  Device& device = library.device;
  const ScanRequest& request = library.request;
  StepRun step("StartScan");
  // Settings without geometry, or a window outside the raw line, never
  // reach the device.
  ScanPlan plan;
  if (!PlanScan(request, *device.profile, &plan))
    return step.Fail(Step::Settings, "no scannable area described (SetParameter)");
  // A scan whose lines would have nowhere to go fails before anything moves.
  if (!CacheCanBeCreated(plan.cache.blockBytes))
    return step.Fail(Step::CreateCache, "the cache file cannot be created");
  if (!step(Step::OpenDevice,
            [&] { return OpenDevice(device, ScannerVendorId, ScannerProductId); }))
    return 0;
  if (!step(Step::InitController,
            [&] { return InitController(device, plan.sensorResolution); }))
    return 0;
  // Calibration and the scan start from home; a host killed mid-scan left
  // the carriage where it stopped.
  if (!StartFromHome(device, plan.sensorResolution))
    return step.Fail(Step::Homing, "the carriage cannot be brought home");
  WriteRegisterField(device, reg::CarriageMoveSwitch, 1);  // result ignored
  if (!step(Step::Calibration,
            [&] { return RunCalibration(device, plan.calibration, library.calibration); }))
    return 0;
  // Calibration ends with the lamp off; switch it on unless it is lit.
  const bool lit = step(Step::Lamp, [&] {
    int lampOn = 0;
    if (!IsLampOn(device, &lampOn)) return 0;
    return lampOn ? 1 : SetLamp(device, 1);
  });
  if (!lit) return 0;
  if (!step(Step::GammaTables, [&] { return UploadGammaTables(device, plan.gamma); })) return 0;
  if (!step(Step::ProgramPass, [&] {
        return PrepareImageScan(device, 0, 0, 1, ImagePassOf(plan, library.calibration));
      }))
    return 0;
  // The cache writer and delivery take the image pass's lines from the
  // plan; the controller has been told the same.
  if (ProgrammedPassFormat(device) != plan.imagePass)
    return step.Fail(Step::ProgramPass, "programmed raw line differs from the plan's");
  if (!step(Step::StartPass, [&] { return StartPass(device); })) return 0;
  BeginScanSession(plan, callback);
  return 1;
}

int StopScan() {
  Device& device = TheLibrary().device;
  StepRun step("StopScan");
  // Woken when the writer ends; the session and its cache go with it.
  if (!step(Step::ReleaseCache, [] { return EndScanSession(); })) {
    CloseDevice(device);
    return 0;
  }
  // A second StopScan, or one after a failed start that closed nothing,
  // finds no device and has nothing to end.
  if (!DeviceIsOpen(device)) return 1;
  if (!step(Step::EndPass, [&] { return EndPass(device); })) {
    CloseDevice(device);
    return 0;
  }
  // The homing's own result does not change StopScan's.
  step(Step::Homing, [&] {
    WaitMotorIdle(device);
    return HomeCarriage(device);
  });
  CloseDevice(device);
  return 1;
}

int ReadScanData(uint8_t* buffer, uint32_t lines, int32_t* lineCountOut, uint8_t colourOrder) {
  ScanSession* session = CurrentSession();
  if (session == nullptr) {
    // No scan started: nothing is owed.
    *lineCountOut = 0;
    return 0;
  }
  // A cache that cannot be created or a writer that cannot start: nothing
  // was delivered.
  if (!session->ReadingStarted() && !session->StartReading()) {
    *lineCountOut = 0;
    return 0;
  }
  return Scanner_ReadScanData(*session, buffer, lines, lineCountOut, colourOrder) != 0 ? 1 : 0;
}

}  // namespace kvr
