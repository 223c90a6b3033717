/*
 * Filters messages against a cached level and writes those that pass to standard error. The level
 * starts as kNotRead, and the first query fills it from the environment. Lines are formatted on
 * the caller's stack before the lock is taken, so threads wait for each other only while writing.
 */
#include "platform/Log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kvr::platform {
namespace {

constexpr int kNotRead = -1;
std::atomic<int> g_level{kNotRead};
std::mutex g_writeLock;

int LevelFromEnvironment() {
  const char* value = std::getenv("KVRSCAN_DEBUG");
  // Only a leading digit counts: "2x" gives 2, "7" is capped to 3, and "-1" or "on" gives 0.
  if (value == nullptr || value[0] < '0' || value[0] > '9') return 0;
  const int level = std::atoi(value);
  return level > 3 ? 3 : level;
}

int CurrentLevel() {
  int level = g_level.load(std::memory_order_acquire);
  if (level == kNotRead) {
    level = LevelFromEnvironment();
    g_level.store(level, std::memory_order_release);
  }
  return level;
}

}  // namespace

bool LogEnabled(LogLevel level) {
  return CurrentLevel() >= static_cast<int>(level);
}

void LogV(LogLevel level, const char* format, std::va_list arguments) {
  if (!LogEnabled(level)) return;
  char line[1024];
  const int prefix = std::snprintf(line, sizeof line, "KVRScanSDK: ");
  // The prefix takes 12 characters, which leaves room for 1010 of text; longer messages are cut.
  std::vsnprintf(line + prefix, sizeof line - prefix - 1, format, arguments);
  // One write per line, so that lines of the host and writer threads do not
  // interleave.
  std::lock_guard<std::mutex> hold(g_writeLock);
  std::fputs(line, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void Log(LogLevel level, const char* format, ...) {
  if (!LogEnabled(level)) return;
  std::va_list arguments;
  va_start(arguments, format);
  LogV(level, format, arguments);
  va_end(arguments);
}

void AppendText(char* text, size_t size, int* used, const char* format, ...) {
  if (*used < 0 || static_cast<size_t>(*used) >= size) return;
  std::va_list arguments;
  va_start(arguments, format);
  const int more =
      std::vsnprintf(text + *used, size - static_cast<size_t>(*used), format, arguments);
  va_end(arguments);
  // Advances by the wanted length, even after a cut. With size 16 and *used 10, nine characters
  // store five and set *used to 19, so later calls return at once.
  if (more > 0) *used += more;
}

void ReloadLogLevel() {
  g_level.store(LevelFromEnvironment(), std::memory_order_release);
}

}  // namespace kvr::platform
