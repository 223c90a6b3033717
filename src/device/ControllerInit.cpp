#include "device/ControllerInit.h"

namespace kvr {

ControllerRuntimeValues ControllerRuntime;

int OpenScanner() { return 0; }
int InitController() { return 0; }
int SetClock(int32_t) { return 0; }
int SetupShadingLayout() { return 0; }
int LoadIdentityGamma() { return 0; }

}  // namespace kvr
