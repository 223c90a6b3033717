// Windows realisation of the tool's system services: console control
// handler, the C run-time's descriptors, MoveFileExA.
#include "ToolPlatform.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

namespace kvrscan::platform {
namespace {

// Attempts at a fresh name before CreateUniqueFile gives up.
constexpr int kUniqueNameAttempts = 100;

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

std::string Win32Text(DWORD code) {
  char text[256] = {};
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                     0, text, sizeof text, nullptr);
  std::string message(text, length);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "system error " + std::to_string(code) : message;
}

// A suffix no other run is likely to pick at the same moment: process id,
// performance counter and the attempt, as 12 hexadecimal digits.
std::string UniqueSuffix(int attempt) {
  LARGE_INTEGER counter = {};
  QueryPerformanceCounter(&counter);
  const unsigned long long mixed =
      (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^
      static_cast<unsigned long long>(counter.QuadPart) ^
      (static_cast<unsigned long long>(attempt) * 0x9E3779B97F4A7C15ull);
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%012llx", mixed & 0xFFFFFFFFFFFFull);
  return suffix;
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

int TakeStandardOutputForImage(std::FILE*& image, std::string& reason) {
  std::fflush(stdout);
  const int imageFd = _dup(_fileno(stdout));
  if (imageFd < 0 || _setmode(imageFd, _O_BINARY) < 0) {
    reason = CrtText();
    if (imageFd >= 0) _close(imageFd);
    return 0;
  }
  std::FILE* stream = _fdopen(imageFd, "wb");
  if (stream == nullptr) {
    reason = CrtText();
    _close(imageFd);
    return 0;
  }
  if (_dup2(_fileno(stderr), _fileno(stdout)) != 0) {
    reason = CrtText();
    std::fclose(stream);
    return 0;
  }
  image = stream;
  return 1;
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

int CreateUniqueFile(const std::string& prefix, std::FILE*& stream, std::string& path,
                     std::string& reason) {
  try {
    for (int attempt = 0; attempt < kUniqueNameAttempts; ++attempt) {
      std::string candidate = prefix + UniqueSuffix(attempt);
      const int fd = _open(candidate.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY,
                           _S_IREAD | _S_IWRITE);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        reason = CrtText();
        return 0;
      }
      std::FILE* opened = _fdopen(fd, "w+b");
      if (opened == nullptr) {
        reason = CrtText();
        _close(fd);
        std::remove(candidate.c_str());
        return 0;
      }
      path = std::move(candidate);
      stream = opened;
      return 1;
    }
  } catch (const std::bad_alloc&) {
    reason = "out of memory";
    return 0;
  }
  reason = "no unused temporary name found";
  return 0;
}

int FlushToStorage(std::FILE* stream, std::string& reason) {
  if (std::fflush(stream) != 0 || _commit(_fileno(stream)) != 0) {
    reason = CrtText();
    return 0;
  }
  return 1;
}

int MoveIntoPlace(const std::string& from, const std::string& to, std::string& reason) {
  if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    reason = Win32Text(GetLastError());
    return 0;
  }
  return 1;
}

size_t DirectoryPartLength(std::string_view path) {
  const size_t separator = path.find_last_of("/\\");
  if (separator != std::string_view::npos) return separator + 1;
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return drive ? 2 : 0;
}

}  // namespace kvrscan::platform
