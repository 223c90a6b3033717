/*
 * Sends each clock call through one atomic pointer to a function table, so a swap reaches every
 * thread from its next call on.
 */
#include "platform/Clock.h"

#include <atomic>

namespace kvr::platform {
namespace {

constexpr ClockSeam kSystemClock{SystemNowMs, SystemSleepMs, SystemBusyPause50us};
std::atomic<const ClockSeam*> g_clock{&kSystemClock};

}  // namespace

uint64_t NowMs() { return g_clock.load(std::memory_order_acquire)->nowMs(); }
void SleepMs(uint32_t ms) { g_clock.load(std::memory_order_acquire)->sleepMs(ms); }
void BusyPause50us() { g_clock.load(std::memory_order_acquire)->busyPause50us(); }

// Only the pointer is stored, so a replacement table must stay alive while installed.
void SetClockSeam(const ClockSeam* seam) {
  g_clock.store(seam ? seam : &kSystemClock, std::memory_order_release);
}

}  // namespace kvr::platform
