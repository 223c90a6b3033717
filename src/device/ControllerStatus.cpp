#include "device/ControllerStatus.h"

namespace kvr {

int IsMotorBusy(int*) { return 0; }
int IsAtHome(int*) { return 0; }
int IsLampOn(int*) { return 0; }
int SetLamp(int) { return 0; }
int WaitMotorIdle() { return 0; }

}  // namespace kvr
