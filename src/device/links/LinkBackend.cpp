/*
 * Settles which backend a device search uses, the first match winning: the test backend, an
 * attached scanner, the environment's simulator, then USB.
 */
#include "device/links/LinkBackend.h"

#include <cstdlib>
#include <mutex>

#include "device/links/SimulatorLink.h"

namespace kvr {
namespace {

std::mutex g_attachedMutex;
std::shared_ptr<kvrsim::VirtualScanner> g_attached;
// Not owned; it must stay alive while set.
LinkBackend* g_testBackend = nullptr;

}  // namespace

void AttachVirtualScanner(std::shared_ptr<kvrsim::VirtualScanner> scanner) {
  std::lock_guard<std::mutex> lock(g_attachedMutex);
  g_attached = std::move(scanner);
}

void SetBackendForTests(LinkBackend* backend) { g_testBackend = backend; }

LinkBackend& CurrentBackend() {
  if (g_testBackend != nullptr) return *g_testBackend;
  std::shared_ptr<kvrsim::VirtualScanner> attached;
  {
    // The copy keeps the scanner alive after the lock is released, even if another thread detaches
    // it.
    std::lock_guard<std::mutex> lock(g_attachedMutex);
    attached = g_attached;
  }
  if (attached) return SimulatorBackendFor(std::move(attached));
  const char* simulator = std::getenv("KVRSCAN_SIMULATOR");
  if (simulator != nullptr && simulator[0] != '\0') return EnvironmentSimulatorBackend(simulator);
  return PlatformUsbBackend();
}

}  // namespace kvr
