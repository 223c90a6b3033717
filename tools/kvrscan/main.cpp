// kvrscan: scans pages on the NQ4471 into PNG, TIFF, PNM, JPEG or PDF files,
// or lists the scanner, homes the carriage, reads the front-panel key or runs
// the library's self-test.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "DeviceCommands.h"
#include "PnmFile.h"
#include "Options.h"
#include "ScanCommand.h"
#include "ToolPlatform.h"

namespace {

// A document for the virtual scanner that it cannot read leaves the library
// without a scanner, and the library can only say that none answered: so the
// document is checked here, by the virtual scanner's own reader, and its
// problem named.
int CheckDocument(const std::string& simulator) {
  if (simulator.empty() || simulator == "1") return 1;
  const std::string problem = kvrsim::CheckPnmDocument(simulator);
  if (problem.empty()) return 1;
  kvrscan::ReportError("cannot use the document '" + simulator + "': " + problem);
  return 0;
}

// The library reads KVRSCAN_SIMULATOR when it opens the device, so this must
// happen before the first export is called.
int SelectSimulator(const std::string& simulator) {
  if (simulator.empty()) {
    const char* inherited = std::getenv("KVRSCAN_SIMULATOR");
    return CheckDocument(inherited != nullptr ? inherited : "");
  }
  if (!CheckDocument(simulator)) return 0;
  std::string reason;
  if (!kvrscan::platform::SetEnvironmentValue("KVRSCAN_SIMULATOR", simulator.c_str(), reason)) {
    kvrscan::ReportError("cannot select the virtual scanner: " + reason);
    return 0;
  }
  return 1;
}

// -v: the library's log (errors with reasons; -vv steps, -vvv transfers) on
// standard error. The library reads KVRSCAN_DEBUG when it first logs.
int SelectLogLevel(int verbosity) {
  if (verbosity <= 0) return 1;
  const char level[2] = {static_cast<char>('0' + (verbosity > 3 ? 3 : verbosity)), '\0'};
  std::string reason;
  if (!kvrscan::platform::SetEnvironmentValue("KVRSCAN_DEBUG", level, reason)) {
    kvrscan::ReportError("cannot switch the library's log on: " + reason);
    return 0;
  }
  return 1;
}

int Run(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  kvrscan::Options options;
  std::string error;
  if (!kvrscan::ParseOptions(arguments, options, error)) {
    kvrscan::ReportError(error);
    return kvrscan::kExitUsage;
  }
  switch (options.command) {
    case kvrscan::Command::Help:
      std::fputs(kvrscan::UsageText().c_str(), stdout);
      return kvrscan::kExitOk;
    case kvrscan::Command::Version:
      std::puts("kvrscan " KVRSCAN_VERSION);
      return kvrscan::kExitOk;
    default:
      break;
  }
  if (!SelectSimulator(options.simulator) || !SelectLogLevel(options.verbosity)) {
    return kvrscan::kExitFailure;
  }
  switch (options.command) {
    case kvrscan::Command::Home:
      return kvrscan::RunHome();
    case kvrscan::Command::Key:
      return kvrscan::RunKey();
    case kvrscan::Command::Test:
      return kvrscan::RunTest();
    case kvrscan::Command::ListDevices:
      {
      // The virtual scanner runs when the library finds the variable set.
      const char* simulator = std::getenv("KVRSCAN_SIMULATOR");
      return kvrscan::RunListDevices(simulator != nullptr && *simulator != '\0');
    }
    default:
      return kvrscan::RunScan(options);
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    kvrscan::ReportError("out of memory");
    return kvrscan::kExitFailure;
  }
}
