#include "device/links/LinkBackend.h"

#include <cstdlib>
#include <mutex>

#include "device/links/SimulatorLink.h"

namespace kvr {
namespace {

std::mutex g_attachedMutex;
std::shared_ptr<kvrsim::VirtualScanner> g_attached;

}  // namespace

void AttachVirtualScanner(std::shared_ptr<kvrsim::VirtualScanner> scanner) {
  std::lock_guard<std::mutex> lock(g_attachedMutex);
  g_attached = std::move(scanner);
}

LinkBackend& CurrentBackend() {
  std::shared_ptr<kvrsim::VirtualScanner> attached;
  {
    std::lock_guard<std::mutex> lock(g_attachedMutex);
    attached = g_attached;
  }
  if (attached) return SimulatorBackendFor(std::move(attached));
  const char* simulator = std::getenv("KVRSCAN_SIMULATOR");
  if (simulator != nullptr && simulator[0] != '\0') return EnvironmentSimulatorBackend(simulator);
  return PlatformUsbBackend();
}

}  // namespace kvr
