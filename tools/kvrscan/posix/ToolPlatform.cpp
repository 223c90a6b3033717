// POSIX realisation of the tool's system services: signals, file descriptors.
#include "ToolPlatform.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace kvrscan::platform {
namespace {

void (*interruptCallback)() = nullptr;

void OnSignal(int) {
  if (interruptCallback != nullptr) interruptCallback();
}

// A new file gets the rights an ordinary create would give it.
mode_t CreationMode() {
  // The mask can only be read by replacing it, so it is set to 0 and put straight back. It belongs
  // to the whole process: a file another thread creates between the two calls gets unmasked
  // rights. With a mask of 022 the result is 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Reads errno, so callers take the text before any cleanup call that could overwrite it.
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
  // Stored before the handlers are installed, so that the first signal already finds it.
  interruptCallback = onInterrupt;
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND restores the default action for the delivered signal only: a second SIGINT ends
  // the process, but a SIGTERM after one SIGINT still runs the callback. SA_RESTART does not cover
  // poll, which still returns EINTR in WaitForInputLine.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool IsTerminal(std::FILE* stream) {
  return stream != nullptr && isatty(fileno(stream)) != 0;
}

int TakeStandardOutputForImage(std::FILE*& image, std::string& reason) {
  std::fflush(stdout);
  // The duplicate must come first, because dup2 below closes the original descriptor 1.
  const int imageFd = dup(STDOUT_FILENO);
  std::FILE* stream = imageFd >= 0 ? fdopen(imageFd, "wb") : nullptr;
  if (stream == nullptr) {
    reason = SystemText();
    if (imageFd >= 0) close(imageFd);
    return 0;
  }
  if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    reason = SystemText();
    std::fclose(stream);
    return 0;
  }
  image = stream;
  return 1;
}

int DivertStandardOutput(bool toStandardError, std::string& reason) {
  std::fflush(stdout);
  const int target = toStandardError ? STDERR_FILENO : open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (target < 0 || dup2(target, STDOUT_FILENO) < 0) {
    reason = SystemText();
    // Only the null device was opened here; standard error must stay open.
    if (target >= 0 && !toStandardError) close(target);
    return 0;
  }
  if (!toStandardError) close(target);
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
    // A timeout or a signal leads back to the interrupt check without touching the input.
    if (ready <= 0) continue;
    char c = 0;
    const ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    // An unterminated last line still counts as a line; the next call then reports the end of
    // input.
    if (got <= 0) return line.empty() ? InputWait::EndOfInput : InputWait::Line;
    if (c == '\n') return InputWait::Line;
    if (c != '\r') line += c;
  }
}

int CreateUniqueFile(const std::string& prefix, std::FILE*& stream, std::string& path,
                     std::string& reason) {
  std::vector<char> pattern;
  try {
    pattern.assign(prefix.begin(), prefix.end());
    for (const char c : {'X', 'X', 'X', 'X', 'X', 'X', '\0'}) pattern.push_back(c);
  } catch (const std::bad_alloc&) {
    reason = "out of memory";
    return 0;
  }
  const int fd = mkstemp(pattern.data());
  if (fd < 0) {
    reason = SystemText();
    return 0;
  }
  // mkstemp creates the file with mode 0600, hence the change of rights.
  std::FILE* opened = fchmod(fd, CreationMode()) == 0 ? fdopen(fd, "w+b") : nullptr;
  if (opened == nullptr) {
    reason = SystemText();
    close(fd);
    unlink(pattern.data());
    return 0;
  }
  try {
    path = pattern.data();
  } catch (const std::bad_alloc&) {
    std::fclose(opened);
    unlink(pattern.data());
    reason = "out of memory";
    return 0;
  }
  // Set last, so a failure leaves the caller's stream untouched.
  stream = opened;
  return 1;
}

int FlushToStorage(std::FILE* stream, std::string& reason) {
  // fsync sees only what the kernel holds, so the stdio buffer goes first.
  if (std::fflush(stream) != 0 || fsync(fileno(stream)) != 0) {
    reason = SystemText();
    return 0;
  }
  return 1;
}

int MoveIntoPlace(const std::string& from, const std::string& to, std::string& reason) {
  // rename cannot cross file systems, so both names must be on the same one.
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    reason = SystemText();
    return 0;
  }
  return 1;
}

size_t DirectoryPartLength(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  // "out/page.png" gives 4, "/page.png" gives 1.
  return slash == std::string_view::npos ? 0 : slash + 1;
}

}  // namespace kvrscan::platform
