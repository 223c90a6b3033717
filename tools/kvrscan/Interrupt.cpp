/*
 * Keeps the interrupt request in one lock-free atomic flag, which the handler sets, Interrupted()
 * reads and nothing here clears again.
 */
#include "Interrupt.h"

#include <atomic>

#include "ToolPlatform.h"

namespace kvrscan {
namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

void OnInterrupt() {
  interrupted.store(true);
}

}  // namespace

void InstallInterruptHandlers() {
  platform::InstallInterruptHandler(&OnInterrupt);
}

bool Interrupted() {
  return interrupted.load();
}

}  // namespace kvrscan
