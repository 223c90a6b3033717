#include "FuzzSupport.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "api/InstanceLock.h"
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

// Fuzzer processes run side by side (-jobs, the smoke run's two targets):
// each gets a temporary directory of its own for the cache file and an
// instance lock name of its own, so that they never meet.
std::string g_tmpdir;

void RemoveTemporaryDirectory() {
  std::remove((g_tmpdir + "/NQ4471wia.tmp").c_str());
  rmdir(g_tmpdir.c_str());
}

void IsolateProcess() {
  static const bool isolated = [] {
    std::string pattern = "/tmp/kvrfuzz-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) {
      g_tmpdir = pattern;
      setenv("TMPDIR", g_tmpdir.c_str(), 1);
      std::atexit(RemoveTemporaryDirectory);
    }
    return true;
  }();
  (void)isolated;
  static const std::string lockName = "kvrscan-fuzz-" + std::to_string(getpid());
  kvr::SetInstanceLockNameForTests(lockName.c_str());
}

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
  IsolateProcess();
  kvr::platform::SetClockSeam(&kInstantClock);
  auto scanner = std::make_shared<kvrsim::VirtualScanner>(options);
  kvr::AttachVirtualScanner(scanner);
  return scanner;
}

}  // namespace kvrfuzz
