// Windows realisation of the system clock: GetTickCount64, Sleep and a
// QueryPerformanceCounter spin.
#include "platform/Clock.h"

#include "platform/windows/WindowsSupport.h"

namespace kvr::platform {

uint64_t SystemNowMs() { return GetTickCount64(); }

void SystemSleepMs(uint32_t ms) { Sleep(ms); }

void SystemBusyPause50us() {
  LARGE_INTEGER frequency;
  LARGE_INTEGER start;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  // frequency × 0.05 / 1000 ticks make 50 µs.
  const double ticks = static_cast<double>(frequency.QuadPart) * 0.05 / 1000.0;
  LARGE_INTEGER now;
  do {
    QueryPerformanceCounter(&now);
  } while (static_cast<double>(now.QuadPart - start.QuadPart) < ticks);
}

}  // namespace kvr::platform
