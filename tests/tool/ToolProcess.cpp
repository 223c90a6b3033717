/*
 * Forks a child for each run, turns it into kvrscan or another program, and hands back its exit
 * status and captured output. ExecProgram prepares the child, and the two functions ending in Once
 * make a single attempt, which RunTool and RunToolAndInterrupt repeat while the scanner is busy.
 * Output passes through files in a temporary directory, except that an interrupted run sends
 * standard error through a pseudo-terminal the parent reads live.
 */
#include "ToolProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "ToolTestFiles.h"

namespace kvrscan::testing {
namespace {

// In the child: applies the environment, redirects output, runs the tool.
[[noreturn]] void ExecProgram(const std::string& program, bool searchPath,
                              const std::vector<std::string>& arguments,
                              const ToolEnvironment& environment, const std::string& directory,
                              const std::string& inPath, const std::string& outPath,
                              const std::string& errPath, int terminalFd) {
  // Removal comes after setting, so a name listed in both `set` and `unset` ends up absent.
  for (const auto& [name, value] : environment.set) setenv(name.c_str(), value.c_str(), 1);
  for (const std::string& name : environment.unset) unsetenv(name.c_str());
  if (chdir(directory.c_str()) != 0) _exit(120);
  const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // With a terminal, `errPath` goes unused. If the caller could not open its terminal it passes -1
  // and an empty path, so this open fails too and the child exits with 121.
  const int err =
      terminalFd >= 0 ? terminalFd : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0)
    _exit(121);
  const int in = environment.inputFromTerminal && terminalFd >= 0
                     ? terminalFd
                     : open(inPath.empty() ? "/dev/null" : inPath.c_str(), O_RDONLY);
  if (in < 0 || dup2(in, STDIN_FILENO) < 0) _exit(121);
  std::vector<char*> argv;
  std::string name = program;
  argv.push_back(name.data());
  // exec wants writable, null-terminated strings. `copies` must not change size once argv points
  // into it.
  std::vector<std::string> copies = arguments;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  if (searchPath) {
    execvp(name.c_str(), argv.data());
  } else {
    execv(name.c_str(), argv.data());
  }
  // Reached only when exec fails. _exit, unlike exit, skips the exit handlers and stdio buffers
  // the child inherited from the test process.
  _exit(122);
}

[[noreturn]] void ExecTool(const std::vector<std::string>& arguments,
                           const ToolEnvironment& environment, const std::string& directory,
                           const std::string& inPath, const std::string& outPath,
                           const std::string& errPath, int terminalFd) {
  ExecProgram(KVRSCAN_TOOL_PATH, false, arguments, environment, directory, inPath, outPath,
              errPath, terminalFd);
}

// Folds both ways of ending into one number: exit code 3 gives 3, while death by SIGINT (signal 2)
// gives 128 + 2 = 130. A wait broken off by a signal is resumed.
int WaitStatus(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Needs both the exit code and the message, so other failures with status 1 are not retried.
bool ReportsBusy(const ToolRun& run) {
  return run.exitStatus == 1 && run.standardError.find("scanner busy") != std::string::npos;
}

// Attempts while another program holds the scanner, 100 ms apart.
constexpr int kBusyAttempts = 100;

ToolRun RunToolOnce(const std::vector<std::string>& arguments, const ToolEnvironment& environment,
                    const std::string& directory) {
  // Removed with its files on return, so the captures are read before that. The child leaves by
  // exec or _exit and never runs this destructor, which would delete the directory under the
  // parent.
  TemporaryDirectory capture;
  const std::string outPath = capture.File("stdout");
  const std::string errPath = capture.File("stderr");
  const std::string inPath = capture.File("stdin");
  WriteWholeFile(inPath, environment.standardInput);
  ToolRun run;
  const pid_t child = fork();
  if (child == 0) ExecTool(arguments, environment, directory, inPath, outPath, errPath, -1);
  // A failed fork returns the default result: status -1 and no output.
  if (child < 0) return run;
  run.exitStatus = WaitStatus(child);
  run.standardOutput = ReadWholeFile(outPath);
  run.standardError = ReadWholeFile(errPath);
  return run;
}

ToolRun RunToolAndInterruptOnce(const std::vector<std::string>& arguments,
                                const ToolEnvironment& environment, const std::string& directory,
                                const std::string& triggerText) {
  TemporaryDirectory capture;
  const std::string outPath = capture.File("stdout");
  const std::string inPath = capture.File("stdin");
  WriteWholeFile(inPath, environment.standardInput);
  ToolRun run;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
  // Copied at once because ptsname returns a static buffer. The terminal side can be opened only
  // after grantpt and unlockpt.
  const std::string terminalName = ptsname(master);
  const pid_t child = fork();
  if (child == 0) {
    close(master);
    // Only the child opens the terminal side. If the parent held it open too, the read loop would
    // not end when the child exits.
    const int terminal = open(terminalName.c_str(), O_RDWR | O_NOCTTY);
    ExecTool(arguments, environment, directory, inPath, outPath, "", terminal);
  }
  if (child < 0) {
    close(master);
    return run;
  }
  bool interrupted = false;
  char chunk[512];
  ssize_t got = 0;
  // Reading ends with EIO once the child has exited and closed the terminal.
  while ((got = read(master, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) run.standardError.append(chunk, static_cast<size_t>(got));
    // Searches everything received so far, because the trigger may be split between two reads: "4"
    // and then "0%" still matches "40%".
    if (!interrupted && run.standardError.find(triggerText) != std::string::npos) {
      // The child has not been waited for yet, so its process number cannot have been reused even
      // if it has already exited.
      kill(child, SIGINT);
      interrupted = true;
    }
  }
  close(master);
  // Waiting comes after draining the terminal; a child blocked on a full terminal buffer would
  // otherwise never exit.
  run.exitStatus = WaitStatus(child);
  run.standardOutput = ReadWholeFile(outPath);
  return run;
}

}  // namespace

ToolTestLock::ToolTestLock() {
  const std::string path = ::testing::TempDir() + "kvrscan-tool-tests.lock";
  // Close-on-exec keeps the tools started by the tests from inheriting the descriptor, which would
  // hold the lock beyond this object's life.
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    ADD_FAILURE() << "cannot open " << path;
    return;
  }
  // Blocks until the current holder lets go. The lock belongs to this open of the file, so a
  // second ToolTestLock in the same process waits as well.
  while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

ToolTestLock::~ToolTestLock() {
  // Closing the descriptor releases the lock; the file stays for the next user.
  if (fd_ >= 0) close(fd_);
}

ToolRun RunTool(const std::vector<std::string>& arguments, const ToolEnvironment& environment,
                const std::string& directory, bool acceptBusy) {
  ToolRun run = RunToolOnce(arguments, environment, directory);
  // The first run counts as attempt 1, so at most 99 repeats follow, with 9.9 s of sleep in total.
  // If the scanner is still busy then, that last busy result is returned.
  for (int attempt = 1; !acceptBusy && ReportsBusy(run) && attempt < kBusyAttempts; ++attempt) {
    usleep(100 * 1000);
    run = RunToolOnce(arguments, environment, directory);
  }
  return run;
}

// Passes an empty environment change and no input file, so the program inherits the test's
// variables and reads /dev/null. One that cannot be started yields status 122.
ToolRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& directory) {
  TemporaryDirectory capture;
  const std::string outPath = capture.File("stdout");
  const std::string errPath = capture.File("stderr");
  ToolRun run;
  const pid_t child = fork();
  if (child == 0) {
    ExecProgram(program, true, arguments, {}, directory, "", outPath, errPath, -1);
  }
  if (child < 0) return run;
  run.exitStatus = WaitStatus(child);
  run.standardOutput = ReadWholeFile(outPath);
  run.standardError = ReadWholeFile(errPath);
  return run;
}

ToolRun RunToolAndInterrupt(const std::vector<std::string>& arguments,
                            const ToolEnvironment& environment, const std::string& directory,
                            const std::string& triggerText) {
  ToolRun run = RunToolAndInterruptOnce(arguments, environment, directory, triggerText);
  for (int attempt = 1; ReportsBusy(run) && attempt < kBusyAttempts; ++attempt) {
    usleep(100 * 1000);
    // Each repeat gets a fresh terminal and capture directory, so the result holds the last
    // attempt's output alone.
    run = RunToolAndInterruptOnce(arguments, environment, directory, triggerText);
  }
  return run;
}

ToolEnvironment Simulated(const std::string& document) {
  // `standardInput` stays empty, so the tool meets end of file at once unless the caller fills it
  // in.
  ToolEnvironment environment;
  environment.set = {{"KVRSCAN_SIMULATOR", document}, {"OMP_THREAD_LIMIT", "1"}};
  environment.unset = {"KVRSCAN_SIMULATOR_BUTTON", "KVRSCAN_SIMULATOR_SPEED", "KVRSCAN_DEBUG"};
  return environment;
}

// `arguments` is taken by value, so the caller's list stays unchanged.
std::vector<std::string> With(std::vector<std::string> arguments,
                              const std::vector<std::string>& more) {
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

}  // namespace kvrscan::testing
