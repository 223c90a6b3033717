#include "api/CarriageHoming.h"

#include "device/ControllerInit.h"
#include "device/ControllerStatus.h"
#include "device/ModelProfile.h"
#include "device/RegisterProtocol.h"
#include "device/UsbScanDevice.h"
#include "engine/MotorTables.h"
#include "platform/Failure.h"

namespace kvr {

namespace {

constexpr float kHomingSpeed = 1900.0f;       // steps per second
constexpr int32_t kHomingFullSteps = 12000;   // more than the whole travel
constexpr int kHomingStepType = 4;            // quarter steps

// The register bits written around a homing move: the first before it, the
// other three after it has ended.
int BeginHoming(Device& device) {
  return WriteRegisterField(device, reg::CarriageMoveSwitch, 1);
}

// The first two results are ignored; the last one's is the result.
int EndHoming(Device& device) {
  WriteRegisterField(device, reg::CarriageMoveSwitch, 0);
  WriteRegisterField(device, reg::StartUpMotor35High, 1);
  return WriteRegisterField(device, reg::HomingEnd, 0);
}

}  // namespace

int CarriageHome(Device& device) {
  StepRun step("CarriageHome");
  if (!step(Step::OpenDevice,
            [&] { return OpenDevice(device, ScannerVendorId, ScannerProductId); }))
    return 0;
  // Found is success: a failed initialisation or homing still gives 1.
  if (step(Step::InitController,
           [&] { return InitController(device, device.profile->idleSensorResolution); }))
    step(Step::Homing, [&] { return HomeCarriage(device); });
  CloseDevice(device);
  return 1;
}

int HomeCarriage(Device& device) {
  int atHome = 0;
  if (!IsAtHome(device, &atHome)) return 0;
  if (atHome) return 1;
  int busy = 0;
  if (!IsMotorBusy(device, &busy)) return 0;

  if (!busy) {
    BeginHoming(device);
    if (!MoveCarriageStepped(device, kHomingSpeed, kHomingFullSteps, kTowardHome, kHomingStepType))
      return 0;
    if (!WaitMotorIdle(device)) return 0;
    return EndHoming(device);
  }

  // A move is already under way: wait for it to end instead of starting one.
  BeginHoming(device);
  if (!WaitMotorIdle(device)) return 0;
  EndHoming(device);
  return IsAtHome(device, &atHome);
}

}  // namespace kvr
