// kvrscan: scans pages on the NQ4471 into PNG, TIFF, PNM, JPEG or PDF files,
// or lists the scanner, homes the carriage, reads the front-panel key or runs
// the library's self-test.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "DeviceCommands.h"
#include "Options.h"
#include "ScanCommand.h"
#include "ToolPlatform.h"

namespace {

// The library reads KVRSCAN_SIMULATOR when it opens the device, so this must
// happen before the first export is called.
int SelectSimulator(const std::string& simulator) {
  if (simulator.empty()) return 1;
  if (simulator != "1") {
    std::FILE* document = std::fopen(simulator.c_str(), "rb");
    if (document == nullptr) {
      kvrscan::ReportError("cannot read the document image '" + simulator +
                           "': " + std::strerror(errno));
      return 0;
    }
    std::fclose(document);
  }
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
