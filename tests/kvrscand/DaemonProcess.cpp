/*
 * Runs the daemon as a forked child and turns its stderr into a log that tests can search. The
 * constructor writes the configuration, starts the child and a reader thread, then takes the port
 * from the log; Running() depends on that port. The thread appends to log_ under mutex_, and the
 * log queries work on a locked copy. Stop() ends the child first and joins the thread after, and
 * the destructor calls it before removing the directory.
 */
#include "DaemonProcess.h"

#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace kvrscand::testing {

namespace {
using Clock = std::chrono::steady_clock;
}

bool LoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  // Changing flags needs network administration rights, so an interface that is already up is left
  // alone.
  if (up && !(request.ifr_flags & IFF_UP)) {
    request.ifr_flags |= IFF_UP;
    up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  close(fd);
  return up;
}

std::string MakeTestDirectory(const std::string& stem) {
  const char* base = std::getenv("TMPDIR");
  std::string path = std::string(base != nullptr && *base ? base : "/tmp") + "/" + stem + "-XXXXXX";
  // mkdtemp replaces the X's in path itself; an empty result means failure.
  return mkdtemp(path.data()) != nullptr ? path : "";
}

DaemonProcess::DaemonProcess(const DaemonOptions& options) {
  directory_ = MakeTestDirectory("kvrscand");
  const std::string config = directory_ + "/kvrscand.conf";
  {
    std::ofstream file(config);
    for (const std::string& line : options.configLines) file << line << "\n";
  }
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
  std::vector<std::string> arguments = {KVRSCAND_PATH, "--config", config};
  arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
  pid_ = fork();
  if (pid_ == 0) {
    // The copy on descriptor 2 lacks O_CLOEXEC and survives execv, while both original pipe ends
    // close there.
    dup2(pipeFds[1], 2);
    for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
    // Set last, so it overrides a TMPDIR from the options.
    setenv("TMPDIR", directory_.c_str(), 1);
    if (chdir(directory_.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // If the parent kept its write end, ReadLog would never see end of file and the join in Stop()
  // would hang.
  close(pipeFds[1]);
  reader_ = std::thread([this, fd = pipeFds[0]] { ReadLog(fd); });
  const std::string marker = "listening on http://";
  if (!WaitForLog("kvrscand: ready", 1, 30)) return;
  const std::string log = Log();
  const size_t at = log.find(marker);
  if (at == std::string::npos) return;
  const size_t slash = log.find('/', at + marker.size());
  const size_t colon = log.rfind(':', slash);
  port_ = static_cast<uint16_t>(std::atoi(log.c_str() + colon + 1));
}

DaemonProcess::~DaemonProcess() {
  Stop();
  if (!directory_.empty()) {
    const std::string command = "rm -rf '" + directory_ + "'";
    if (std::system(command.c_str()) != 0) {
    }
  }
}

void DaemonProcess::ReadLog(int fd) {
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) {
    std::lock_guard lock(mutex_);
    log_.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
}

int DaemonProcess::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    pid_t done = 0;
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) usleep(10000);
    if (done == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      exitStatus_ = -1;
    } else {
      // A child killed by a signal gives 128 plus its number, so SIGTERM, 15, gives 143.
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    pid_ = -1;
  }
  if (reader_.joinable()) reader_.join();
  return exitStatus_;
}

std::string DaemonProcess::Log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

size_t DaemonProcess::CountInLog(const std::string& text) const {
  const std::string log = Log();
  size_t count = 0;
  // Matches do not overlap, and two on one line count twice.
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
  return count;
}

bool DaemonProcess::WaitForLog(const std::string& text, size_t count, int seconds) const {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  while (CountInLog(text) < count) {
    if (Clock::now() > deadline) return false;
    usleep(20000);
  }
  return true;
}

}  // namespace kvrscand::testing
