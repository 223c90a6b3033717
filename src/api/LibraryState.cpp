#include "api/LibraryState.h"

#include "api/Library.h"
#include "device/links/LinkBackend.h"
#include "device/links/SimulatorLink.h"
#include "platform/Clock.h"
#include "platform/Log.h"

namespace kvr {

void ResetLibraryForTests() {
  // The library object goes with its device and session: a writer still
  // running is cancelled and joined first.
  DestroyLibrary();
  AttachVirtualScanner(nullptr);
  SetBackendForTests(nullptr);
  ResetSimulatorBackends();
  platform::SetClockSeam(nullptr);
  platform::ReloadLogLevel();
}

}  // namespace kvr
