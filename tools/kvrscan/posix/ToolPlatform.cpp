// POSIX realisation of the tool's system services: signals, file descriptors.
#include "ToolPlatform.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kvrscan::platform {
namespace {

// Set by InstallInterruptHandler and read in signal context by OnSignal, so whatever it points to
// may do only what a signal handler is allowed to do.
void (*interruptCallback)() = nullptr;

void OnSignal(int) {
  if (interruptCallback != nullptr) interruptCallback();
}

std::string SystemText() {
  return std::strerror(errno);
}

}  // namespace

int SetEnvironmentValue(const char* name, const char* value, std::string& reason) {
  if (setenv(name, value, 1) != 0) {
    reason = SystemText();
    return 0;
  }
  return 1;
}

void InstallInterruptHandler(void (*onInterrupt)()) {
  // Stored before sigaction, so a signal that arrives right after installation already finds its
  // callback.
  interruptCallback = onInterrupt;
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND restores the default action once a signal has been caught, so a second Ctrl-C
  // ends a process that is slow to stop. SA_RESTART resumes an interrupted read, but poll still
  // returns EINTR, which WaitForInputLine handles.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A write to a closed pipe then fails with EPIPE instead of killing the process.
  signal(SIGPIPE, SIG_IGN);
}

bool IsTerminal(std::FILE* stream) {
  return stream != nullptr && isatty(fileno(stream)) != 0;
}

int DivertStandardOutput(bool toStandardError, std::string& reason) {
  // Text still in the buffer belongs to the old destination and must leave before dup2 switches
  // the descriptor.
  std::fflush(stdout);
  const int target = toStandardError ? STDERR_FILENO : open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (target < 0 || dup2(target, STDOUT_FILENO) < 0) {
    reason = SystemText();
    if (target >= 0 && !toStandardError) close(target);
    return 0;
  }
  if (!toStandardError) close(target);
  return 1;
}

int PipeStandardOutput(std::FILE*& lines, std::string& reason) {
  std::fflush(stdout);
  int ends[2] = {-1, -1};
  if (pipe(ends) != 0) {
    reason = SystemText();
    return 0;
  }
  fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  std::FILE* reader = fdopen(ends[0], "r");
  if (reader == nullptr || dup2(ends[1], STDOUT_FILENO) < 0) {
    reason = SystemText();
    if (reader != nullptr) std::fclose(reader); else close(ends[0]);
    close(ends[1]);
    return 0;
  }
  // Standard output now holds this process's write end; a second one left open would keep the
  // reader from seeing end of file.
  close(ends[1]);
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  lines = reader;
  return 1;
}

InputWait WaitForInputLine(std::string& line, bool (*interrupted)()) {
  constexpr int kPollMs = 100;
  line.clear();
  for (;;) {
    if (interrupted()) return InputWait::Interrupted;
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&input, 1, kPollMs);
    if (ready < 0 && errno != EINTR) return InputWait::EndOfInput;
    if (ready <= 0) continue;
    char c = 0;
    // One byte at a time, so nothing after the newline is taken from the descriptor.
    const ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    // A last line without a newline is still delivered; the next call then reports the end of
    // input.
    if (got <= 0) return line.empty() ? InputWait::EndOfInput : InputWait::Line;
    if (c == '\n') return InputWait::Line;
    if (c != '\r') line += c;
  }
}

}  // namespace kvrscan::platform
