// The built kvrscand run as a child process on loopback, the way it runs as
// a service: a configuration file of the test's own, the virtual scanner,
// its log collected line by line.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvrscand::testing {

// Brings up the loopback interface of the test's own network namespace
// (it starts down). True when it is up.
bool LoopbackUp();

// A fresh directory under the test's temporary directory.
std::string MakeTestDirectory(const std::string& stem);

struct DaemonOptions {
  std::vector<std::string> configLines;  // kvrscand.conf
  std::vector<std::string> arguments = {"--simulate", "--listen", "127.0.0.1:0", "--no-mdns"};
  std::map<std::string, std::string> environment;
};

class DaemonProcess {
 public:
  explicit DaemonProcess(const DaemonOptions& options = {});
  ~DaemonProcess();  // Stop()
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  // Whether it started and said where it listens.
  bool Running() const { return port_ != 0; }
  uint16_t Port() const { return port_; }
  const std::string& Directory() const { return directory_; }

  // SIGTERM, then waits (bounded); the exit status, or -1.
  int Stop();

  std::string Log() const;
  // Waits (bounded) until the log holds `count` lines containing `text`.
  bool WaitForLog(const std::string& text, size_t count = 1, int seconds = 60) const;
  size_t CountInLog(const std::string& text) const;

 private:
  void ReadLog(int fd);

  std::string directory_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  int exitStatus_ = -1;
  mutable std::mutex mutex_;
  std::string log_;
  std::thread reader_;
};

}  // namespace kvrscand::testing
