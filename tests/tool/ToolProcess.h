// Runs the built kvrscan binary as a child process and collects its results.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kvrscan::testing {

struct ToolRun {
  int exitStatus = -1;   // exit code, or 128 + signal number
  std::string standardOutput;
  std::string standardError;
};

// Environment changes for the child: variables to set and variables to remove.
struct ToolEnvironment {
  std::map<std::string, std::string> set;
  std::vector<std::string> unset;
};

// Runs kvrscan with `arguments` in `directory`, waiting for it to end.
ToolRun RunTool(const std::vector<std::string>& arguments, const ToolEnvironment& environment,
                const std::string& directory);

// As RunTool, with standard error on a pseudo-terminal (so the progress bar
// is drawn); sends SIGINT once the bar shows `triggerText`.
ToolRun RunToolAndInterrupt(const std::vector<std::string>& arguments,
                            const ToolEnvironment& environment, const std::string& directory,
                            const std::string& triggerText);

}  // namespace kvrscan::testing
