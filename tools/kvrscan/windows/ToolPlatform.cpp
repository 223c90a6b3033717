// Windows realisation of the tool's system services: console control
// handler, the C run-time's descriptors.
#include "ToolPlatform.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace kvrscan::platform {
namespace {

std::atomic<void (*)()> interruptCallback{nullptr};
std::atomic<bool> interruptSeen{false};

// Runs on a thread the system starts for each console event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (interruptSeen.exchange(true)) return FALSE;  // second one: the default ends the process
  void (*callback)() = interruptCallback.load();
  if (callback != nullptr) callback();
  return TRUE;
}

std::string CrtText() {
  return std::strerror(errno);
}

}  // namespace

int SetEnvironmentValue(const char* name, const char* value, std::string& reason) {
  const errno_t failure = _putenv_s(name, value);
  if (failure != 0) {
    reason = std::strerror(failure);
    return 0;
  }
  return 1;
}

void InstallInterruptHandler(void (*onInterrupt)()) {
  interruptCallback.store(onInterrupt);
  SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
  // A closed pipe already gives a write error on Windows.
}

bool IsTerminal(std::FILE* stream) {
  if (stream == nullptr) return false;
  // _isatty is also true for the NUL device; only a console has a console mode.
  const intptr_t handle = _get_osfhandle(_fileno(stream));
  DWORD mode = 0;
  return handle != -1 && GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) != 0;
}

int DivertStandardOutput(bool toStandardError, std::string& reason) {
  std::fflush(stdout);
  const int target = toStandardError ? _fileno(stderr) : _open("NUL", _O_WRONLY);
  if (target < 0 || _dup2(target, _fileno(stdout)) != 0) {
    reason = CrtText();
    if (target >= 0 && !toStandardError) _close(target);
    return 0;
  }
  if (!toStandardError) _close(target);
  return 1;
}

int PipeStandardOutput(std::FILE*& lines, std::string& reason) {
  std::fflush(stdout);
  int ends[2] = {-1, -1};
  if (_pipe(ends, 4096, _O_BINARY | _O_NOINHERIT) != 0) {
    reason = CrtText();
    return 0;
  }
  std::FILE* reader = _fdopen(ends[0], "rb");
  if (reader == nullptr || _dup2(ends[1], _fileno(stdout)) != 0) {
    reason = CrtText();
    if (reader != nullptr) std::fclose(reader); else _close(ends[0]);
    _close(ends[1]);
    return 0;
  }
  _close(ends[1]);
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  lines = reader;
  return 1;
}

// The console delivers Ctrl-C to a handler thread and ends a pending read;
// a blocking read is enough here.
InputWait WaitForInputLine(std::string& line, bool (*interrupted)()) {
  line.clear();
  for (;;) {
    if (interrupted()) return InputWait::Interrupted;
    const int c = std::fgetc(stdin);
    if (interrupted()) return InputWait::Interrupted;
    if (c == EOF) return line.empty() ? InputWait::EndOfInput : InputWait::Line;
    if (c == '\n') return InputWait::Line;
    if (c != '\r') line += static_cast<char>(c);
  }
}

}  // namespace kvrscan::platform
