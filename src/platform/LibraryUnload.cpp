/*
 * Holds one function pointer and swaps it for null before calling it, so a registration runs at
 * most once.
 */
#include "platform/LibraryUnload.h"

#include <atomic>

namespace kvr::platform {
namespace {
std::atomic<void (*)()> g_unload{nullptr};
}

void OnLibraryUnload(void (*function)()) { g_unload.store(function); }

void RunLibraryUnload() {
  if (auto function = g_unload.exchange(nullptr)) function();
}

}  // namespace kvr::platform
