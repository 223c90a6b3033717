#include "FuzzSupport.h"

#include <atomic>

#include "api/LibraryState.h"
#include "device/ScannerIds.h"
#include "device/links/LinkBackend.h"
#include "platform/Clock.h"

namespace kvrfuzz {
namespace {

std::atomic<uint64_t> g_now{0};
uint64_t Now() { return g_now.fetch_add(250) + 250; }
void Sleep(uint32_t ms) { g_now.fetch_add(ms); }
void Pause() {}
constexpr kvr::platform::ClockSeam kInstantClock{Now, Sleep, Pause};

}  // namespace

kvrsim::Options FuzzScannerOptions() {
  kvrsim::Options options;
  options.vendorId = kvr::ScannerVendorId;
  options.productId = kvr::ScannerProductId;
  options.noise = false;
  options.logCapacity = 64;
  options.logImageReads = false;
  return options;
}

std::shared_ptr<kvrsim::VirtualScanner> FreshLibrary(const kvrsim::Options& options) {
  kvr::ResetLibraryForTests();
  kvr::platform::SetClockSeam(&kInstantClock);
  auto scanner = std::make_shared<kvrsim::VirtualScanner>(options);
  kvr::AttachVirtualScanner(scanner);
  return scanner;
}

}  // namespace kvrfuzz
