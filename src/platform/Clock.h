// Millisecond clock, sleeps and the 50 µs busy pause, behind one seam that
// tests can replace so that 60 000 ms limits run in milliseconds.
#pragma once

#include <cstdint>

namespace kvr::platform {

// Milliseconds on a monotonic clock.
uint64_t NowMs();
// Sleeps the calling thread.
void SleepMs(uint32_t ms);
// Spins without yielding until 50 µs have passed on the high-resolution
// counter (a sleep cannot be that short).
void BusyPause50us();

// Replacement for the three functions above. Every member must be set.
struct ClockSeam {
  uint64_t (*nowMs)();
  void (*sleepMs)(uint32_t ms);
  void (*busyPause50us)();
};

// Installs a replacement (tests only); null restores the system clock.
void SetClockSeam(const ClockSeam* seam);

// The system realisations, one per operating system.
uint64_t SystemNowMs();
void SystemSleepMs(uint32_t ms);
void SystemBusyPause50us();

}  // namespace kvr::platform
