#include "device/links/LinkBackend.h"

#include <cstdlib>

#include "device/links/SimulatorLink.h"
#include "platform/Mutex.h"

namespace kvr {
namespace {

platform::Mutex g_attachedMutex;
std::shared_ptr<kvrsim::VirtualScanner> g_attached KVR_GUARDED_BY(g_attachedMutex);
LinkBackend* g_testBackend = nullptr;

}  // namespace

void AttachVirtualScanner(std::shared_ptr<kvrsim::VirtualScanner> scanner) {
  platform::MutexLock lock(g_attachedMutex);
  g_attached = std::move(scanner);
}

#if !KVRSCAN_VIRTUAL_SCANNER
// Built without the virtual scanner: nothing to forget.
void ResetSimulatorBackends() {}
#endif

void SetBackendForTests(LinkBackend* backend) { g_testBackend = backend; }

LinkBackend& CurrentBackend() {
  if (g_testBackend != nullptr) return *g_testBackend;
  std::shared_ptr<kvrsim::VirtualScanner> attached;
  {
    platform::MutexLock lock(g_attachedMutex);
    attached = g_attached;
  }
#if KVRSCAN_VIRTUAL_SCANNER
  if (attached) return SimulatorBackendFor(std::move(attached));
  const char* simulator = std::getenv("KVRSCAN_SIMULATOR");
  if (simulator != nullptr && simulator[0] != '\0') return EnvironmentSimulatorBackend(simulator);
#endif
  // Without the virtual scanner built in, an attached one and
  // KVRSCAN_SIMULATOR are not looked at: the platform's USB is the only way.
  return PlatformUsbBackend();
}

}  // namespace kvr
