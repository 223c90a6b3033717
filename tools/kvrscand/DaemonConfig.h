// The service's settings: kvrscand.conf first, then the command line over
// it. Every key of the file and every option, with its default, is in
// kvrscand.conf (installed beside the program) and in --help.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ListenAddress.h"
#include "ScanRequest.h"

namespace kvrscand {

// The listen address when none is configured: every address of both
// families on the port clients of this kind use; peers are limited to the
// local networks (allow = local) unless configured otherwise.
constexpr const char* kDefaultListen = "*:8090";

struct ButtonConfig {
  bool enabled = false;                 // button = folder
  std::string folder;                   // where the documents go
  AskedScan scan;                       // the settings of a press
  std::chrono::milliseconds batchTimeout{0};  // 0: one document per press
  std::chrono::milliseconds pollInterval{100};
};

struct DaemonConfig {
  std::vector<std::string> listen;      // as given; kDefaultListen when empty
  bool localNetworksOnly = true;        // allow = local | any
  std::string scanner = "usb";          // usb | virtual | virtual:PATH
  std::string name;                     // shown to users; empty: "NQ4471 [XXXXXX]" from the UUID
  std::string note;                     // where the scanner stands
  bool mdns = true;
  std::string uuid;                     // empty: derived from the machine and the name
  std::chrono::milliseconds jobExpiry{60000};
  unsigned idleSeconds = 30;
  std::string spoolDirectory;           // empty: $TMPDIR or /tmp
  AskedScan defaults;                   // for settings a client leaves out
  OfferedFormats formats = AllFormats(); // offered to network clients
  ButtonConfig button;
};

// Reads `path` into `config`. 0 with `error` ("FILE:LINE: ...") on an
// unknown key or a bad value; a missing file is an error only if `required`.
int ReadConfigFile(const std::string& path, bool required, DaemonConfig& config, std::string& error);

struct CommandLine {
  std::string configPath = KVRSCAND_CONFIG_PATH;
  bool configGiven = false;
  bool help = false;
  bool version = false;
  std::optional<std::string> simulate;  // "" for the built-in chart
  std::vector<std::string> listen;
  bool noMdns = false;
};

// 0 with `error` set for an unknown option or a missing value.
int ParseCommandLine(int argc, char** argv, CommandLine& line, std::string& error);

// The command line over the file: the whole configuration.
void ApplyCommandLine(const CommandLine& line, DaemonConfig& config);

std::string UsageText();

}  // namespace kvrscand
