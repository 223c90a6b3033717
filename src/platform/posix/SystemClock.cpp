// POSIX realisation of the system clock: steady_clock and sleep_for.
#include <chrono>
#include <thread>

#include "platform/Clock.h"

namespace kvr::platform {

// The clock's epoch is unspecified, so only differences between readings mean anything; changes to
// the wall time do not affect them.
uint64_t SystemNowMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Sleeps at least `ms`, possibly longer, depending on scheduling.
void SystemSleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void SystemBusyPause50us() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
  while (std::chrono::steady_clock::now() < end) {
  }
}

}  // namespace kvr::platform
