/*
 * Sets up a private temporary directory and, where possible, a private network namespace for the
 * process. The directory's path and its owner's process id are kept in globals, which the exit
 * handler uses to decide whether to delete it.
 */
#include "support/TestProcess.h"

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace kvrtest {
namespace {

std::string g_directory;
pid_t g_owner = 0;

// Forked children that exit normally must not take their parent's directory.
void RemovePrivateTemporaryDirectory() {
  if (getpid() != g_owner) return;
  std::error_code ignored;
  std::filesystem::remove_all(g_directory, ignored);
}

bool WriteProcFile(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
}

}  // namespace

void UsePrivateTemporaryDirectory() {
  // A filled path marks the work as done; after a failure it stays empty, so a later call tries
  // again.
  if (!g_directory.empty()) return;
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  std::string pattern =
      ((error ? std::filesystem::path("/tmp") : base) / "kvrscan-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so the pattern then holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("kvrscan tests: no private temporary directory");
    return;
  }
  g_directory = pattern;
  g_owner = getpid();
  setenv("TMPDIR", g_directory.c_str(), 1);
  std::atexit(RemovePrivateTemporaryDirectory);
}

bool EnterOwnNetworkNamespace() {
#if defined(__linux__)
  if (unshare(CLONE_NEWNET) == 0) return true;
  // The ids are read before unshare, since inside a new user namespace they are unmapped until the
  // map files are written.
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
  // The user stays itself inside (files it makes keep their owner).
  WriteProcFile("/proc/self/setgroups", "deny");
  WriteProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
  // An unprivileged process may write gid_map only after setgroups is denied, hence the order.
  WriteProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
  return true;
#else
  return false;
#endif
}

void IsolateTestProcess() {
  UsePrivateTemporaryDirectory();
  if (EnterOwnNetworkNamespace() && !g_directory.empty()) {
    setenv("TEST_TMPDIR", (g_directory + "/").c_str(), 1);
  }
}

}  // namespace kvrtest
