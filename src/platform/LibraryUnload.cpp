/*
 * Holds one function pointer in an atomic; running swaps in null, so each registration runs at
 * most once, even with concurrent callers.
 */
#include "platform/LibraryUnload.h"

#include <atomic>

namespace kvr::platform {
namespace {
std::atomic<UnloadFunction> g_unload{nullptr};
}

void OnLibraryUnload(UnloadFunction function) { g_unload.store(function); }

void RunLibraryUnload(bool threadsCanEnd) {
  if (auto function = g_unload.exchange(nullptr)) function(threadsCanEnd);
}

}  // namespace kvr::platform
