// Runs the built kvrscan binary as a child process and collects its results.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kvrscan::testing {

struct ToolRun {
  int exitStatus = -1;  // exit code, or 128 + signal number
  std::string standardOutput;
  std::string standardError;
};

// Environment changes for the child: variables to set and variables to remove.
struct ToolEnvironment {
  std::map<std::string, std::string> set;
  std::vector<std::string> unset;
  std::string standardInput;  // what the child reads on standard input
  // RunToolAndInterrupt only: standard input is the terminal too, on which
  // nothing is typed, instead of `standardInput`.
  bool inputFromTerminal = false;
};

// A run on the virtual scanner with `document` on its glass ("1" for its
// built-in chart), free of the outer settings that change how it runs (the
// front-panel button, real speed, the debug log), with one OCR thread: the
// tests run side by side on few cores.
ToolEnvironment Simulated(const std::string& document = "1");

// `arguments` followed by `more`.
std::vector<std::string> With(std::vector<std::string> arguments,
                              const std::vector<std::string>& more);

// The built tool claims the scanner under its machine-wide lock name, so tests
// that run it (or claim the scanner themselves) take this file lock first and
// run one at a time, whichever process they are in.
class ToolTestLock {
 public:
  ToolTestLock();
  ~ToolTestLock();
  ToolTestLock(const ToolTestLock&) = delete;
  ToolTestLock& operator=(const ToolTestLock&) = delete;

 private:
  int fd_ = -1;
};

// Runs kvrscan with `arguments` in `directory`, waiting for it to end. The
// scanner's lock is machine-wide: while some program outside these tests
// holds it, the run is repeated (a bounded number of times) unless
// `acceptBusy` says that "scanner busy" is the expected answer.
ToolRun RunTool(const std::vector<std::string>& arguments, const ToolEnvironment& environment,
                const std::string& directory, bool acceptBusy = false);

// Runs another program (found on PATH) with `arguments` in `directory`:
// the independent readers (qpdf, pdfinfo, pdfimages, djpeg, pngcheck).
ToolRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& directory);

// As RunTool, with standard error on a pseudo-terminal (so the progress bar
// is drawn); sends SIGINT once the bar shows `triggerText`.
ToolRun RunToolAndInterrupt(const std::vector<std::string>& arguments,
                            const ToolEnvironment& environment, const std::string& directory,
                            const std::string& triggerText);

}  // namespace kvrscan::testing
