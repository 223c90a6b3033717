/*
 * Keeps one log level for the process and prints messages up to that level on standard error.
 */
#include "BackendLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace kvrsane {
namespace {

int g_level = 0;

}  // namespace

void ReadLogLevel() {
  const char* setting = std::getenv("SANE_DEBUG_KVRSCAN");
  g_level = setting != nullptr ? std::atoi(setting) : 0;
}

void Log(int level, const char* format, ...) {
  if (g_level < level) return;
  char text[1024];
  va_list arguments;
  va_start(arguments, format);
  // Longer messages are cut to 1023 characters.
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  std::fprintf(stderr, "[kvrscan] %s\n", text);
}

}  // namespace kvrsane
