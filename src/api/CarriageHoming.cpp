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
int BeginHoming() { return WriteRegisterField(reg::CarriageMoveSwitch, 1); }

// The first two results are ignored; the last one's is the result.
int EndHoming() {
  WriteRegisterField(reg::CarriageMoveSwitch, 0);
  WriteRegisterField(reg::StartUpMotor35High, 1);
  return WriteRegisterField(reg::HomingEnd, 0);
}

}  // namespace

int CarriageHome() {
  StepRun step("CarriageHome");
  if (!step(Step::OpenDevice, [] { return OpenDevice(ScannerVendorId, ScannerProductId); }))
    return 0;
  // Found is success: a failed initialisation or homing still gives 1.
  if (step(Step::InitController, [] { return InitController(Profile, kIdleSensorResolution); }))
    step(Step::Homing, [] { return HomeCarriage(); });
  CloseDevice();
  return 1;
}

int HomeCarriage() {
  int atHome = 0;
  if (!IsAtHome(&atHome)) return 0;
  if (atHome) return 1;
  int busy = 0;
  if (!IsMotorBusy(&busy)) return 0;

  if (!busy) {
    BeginHoming();
    if (!MoveCarriageStepped(kHomingSpeed, kHomingFullSteps, kTowardHome, kHomingStepType))
      return 0;
    if (!WaitMotorIdle()) return 0;
    return EndHoming();
  }

  // A move is already under way: wait for it to end instead of starting one.
  BeginHoming();
  if (!WaitMotorIdle()) return 0;
  EndHoming();
  return IsAtHome(&atHome);
}

}  // namespace kvr
