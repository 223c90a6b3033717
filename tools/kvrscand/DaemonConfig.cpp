/*
 * Builds the service's configuration from a key = value file and the command line. ReadConfigFile
 * cuts each line into key and value and hands them to ApplyKey, which checks the value and stores
 * it; the scan keys for network defaults and for the button share ParseScanKey. ParseCommandLine
 * only collects options into a CommandLine, so that the file it names can be read first.
 * ApplyCommandLine then has to run last, as it overrides the file and fills in the default listen
 * address.
 */
#include "DaemonConfig.h"

#include <charconv>
#include <fstream>

namespace kvrscand {

namespace {

std::string Trim(const std::string& text) {
  const char* space = " \t\r\n";
  const size_t first = text.find_first_not_of(space);
  // Text of nothing but spaces returns here, which keeps npos out of the length sum below. For "
  // a b " first is 2 and last is 4, giving 3 characters.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Accepts a whole, non-negative decimal number and nothing else. "30s" fails because parsing stops
// before the end, "-5" fails the sign test, and a number too large for long comes back as an
// error.
bool ParseNumber(const std::string& text, long& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return !text.empty() && error == std::errc() && stop == end && value >= 0;
}

bool ParseFlag(const std::string& text, bool& value) {
  // The comma operator stores the flag and then yields true, so the result says "understood" even
  // when the flag itself is false.
  if (text == "yes" || text == "true" || text == "on" || text == "1") return value = true, true;
  if (text == "no" || text == "false" || text == "off" || text == "0") return value = false, true;
  return false;
}

// A format given by its suffix or its MIME type.
bool ParseFormat(const std::string& text, std::optional<std::string>& mimeType) {
  for (const DocumentFormatRow& row : kDocumentFormats) {
    if (text == row.mimeType || text == row.suffix || (text == "jpeg" && row.suffix == "jpg")) {
      mimeType = std::string(row.mimeType);
      return true;
    }
  }
  return false;
}

// The scan settings a key sets ("mode", "resolution", "format"); false when
// the key is none of them or the value is not offered.
enum class ScanKey { None, Set, Bad };
// The key arrives without its prefix, so "default-mode" and "button-mode" both come here as
// "mode", each with its own AskedScan. A rejected value leaves `scan` as it was.
ScanKey ParseScanKey(const std::string& key, const std::string& value, AskedScan& scan) {
  long number = 0;
  if (key == "mode") {
    if (FindColorMode(value) == nullptr) return ScanKey::Bad;
    scan.colorMode = value;
  } else if (key == "resolution") {
    if (!ParseNumber(value, number) || !ResolutionOffered(static_cast<int32_t>(number))) return ScanKey::Bad;
    scan.xResolution = scan.yResolution = static_cast<int32_t>(number);
  } else if (key == "format") {
    if (!ParseFormat(value, scan.documentFormat)) return ScanKey::Bad;
  } else {
    return ScanKey::None;
  }
  return ScanKey::Set;
}

// Returns false for an unknown key and for a bad value alike; the caller reports both as a bad
// setting. A repeated "listen" adds an address, while other keys given twice keep the last value.
bool ApplyKey(const std::string& key, const std::string& value, DaemonConfig& config) {
  long number = 0;
  if (key == "listen") {
    config.listen.push_back(value);
    return true;
  }
  if (key == "allow") {
    if (value != "local" && value != "any") return false;
    config.localNetworksOnly = value == "local";
    return true;
  }
  if (key == "scanner") {
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    if (value != "usb" && value != "virtual" && value.rfind("virtual:", 0) != 0) return false;
    config.scanner = value;
    return true;
  }
  // Assigns first and then tests, so an empty name is refused although it has already been stored.
  if (key == "name") return !(config.name = value).empty();
  if (key == "note") return config.note = value, true;
  if (key == "uuid") return config.uuid = value, true;
  if (key == "mdns") return ParseFlag(value, config.mdns);
  if (key == "spool-directory") return !(config.spoolDirectory = value).empty();
  if (key == "job-expiry") {
    if (!ParseNumber(value, number) || number < 1) return false;
    config.jobExpiry = std::chrono::seconds(number);
    return true;
  }
  if (key == "idle-timeout") {
    if (!ParseNumber(value, number) || number < 1 || number > 3600) return false;
    config.idleSeconds = static_cast<unsigned>(number);
    return true;
  }
  if (key == "formats") {
    // "jpg,pdf": the formats network clients are offered, kept in the
    // order of the format table.
    OfferedFormats named;
    size_t start = 0;
    // For "jpg,pdf" the first pass takes "jpg" and moves start to 4; the second finds no comma,
    // takes "pdf" and leaves. The <= lets a trailing comma produce one more, empty name, which
    // ParseFormat judges like the others.
    while (start <= value.size()) {
      const size_t comma = value.find(',', start);
      const std::string name = Trim(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      std::optional<std::string> mimeType;
      if (!ParseFormat(name, mimeType)) return false;
      const DocumentFormat format = FindDocumentFormat(*mimeType)->format;
      named.push_back(format);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    config.formats.clear();
    // Walking the table instead of `named` gives the same order however the user wrote the list,
    // and a format named twice is added once.
    for (DocumentFormat format : AllFormats())
      if (Offers(named, format)) config.formats.push_back(format);
    return !config.formats.empty();
  }
  if (key.rfind("default-", 0) == 0) return ParseScanKey(key.substr(8), value, config.defaults) == ScanKey::Set;
  if (key == "button") {
    if (value != "folder" && value != "none") return false;
    config.button.enabled = value == "folder";
    return true;
  }
  if (key == "button-folder") return !(config.button.folder = value).empty();
  if (key == "button-batch-timeout") {
    if (!ParseNumber(value, number)) return false;
    config.button.batchTimeout = std::chrono::seconds(number);
    return true;
  }
  // Must stay below button-folder and button-batch-timeout, which share the prefix: ParseScanKey
  // does not know them and they would be refused. The 7 is the length of "button-".
  if (key.rfind("button-", 0) == 0) return ParseScanKey(key.substr(7), value, config.button.scan) == ScanKey::Set;
  return false;
}

}  // namespace

// Settings are applied line by line, so after a failure `config` already holds those above the bad
// line. An optional file that cannot be opened counts as success and changes nothing.
int ReadConfigFile(const std::string& path, bool required, DaemonConfig& config, std::string& error) {
  std::ifstream file(path);
  if (!file) {
    if (!required) return 1;
    error = path + ": cannot be read";
    return 0;
  }
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    // A # starts a comment wherever it stands, so a value cannot contain one.
    const std::string text = Trim(line.substr(0, line.find('#')));
    if (text.empty()) continue;
    // Only the first = separates, so a value may contain further ones.
    const size_t equals = text.find('=');
    const std::string key = equals == std::string::npos ? text : Trim(text.substr(0, equals));
    const std::string value = equals == std::string::npos ? "" : Trim(text.substr(equals + 1));
    if (equals == std::string::npos || !ApplyKey(key, value, config)) {
      error = path + ":" + std::to_string(number) + ": bad setting \"" + text + "\"";
      return 0;
    }
  }
  // Checked after the last line, so the two keys may come in either order.
  if (config.button.enabled && config.button.folder.empty()) {
    error = path + ": button = folder needs button-folder";
    return 0;
  }
  return 1;
}

int ParseCommandLine(int argc, char** argv, CommandLine& line, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // Takes the next argument as the option's value and advances i past it, so the loop does not
    // read it again as an option.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        error = argument + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    std::string text;
    if (argument == "--help" || argument == "-h") {
      line.help = true;
    } else if (argument == "--version") {
      line.version = true;
    } else if (argument == "--simulate") {
      line.simulate = "";
    } else if (argument.rfind("--simulate=", 0) == 0) {
      // 11 is the length of "--simulate="; the 9 for "--listen=" below works the same way.
      line.simulate = argument.substr(11);
    } else if (argument == "--listen") {
      if (!value(text)) return 0;
      line.listen.push_back(text);
    } else if (argument.rfind("--listen=", 0) == 0) {
      line.listen.push_back(argument.substr(9));
    } else if (argument == "--config" || argument == "-c") {
      if (!value(line.configPath)) return 0;
      line.configGiven = true;
    } else if (argument == "--no-mdns") {
      line.noMdns = true;
    } else {
      error = "unknown option " + argument + " (see --help)";
      return 0;
    }
  }
  return 1;
}

void ApplyCommandLine(const CommandLine& line, DaemonConfig& config) {
  if (line.simulate) config.scanner = line.simulate->empty() ? "virtual" : "virtual:" + *line.simulate;
  // Addresses from the command line replace those of the file instead of joining them. The default
  // comes in only when neither source named one.
  if (!line.listen.empty()) config.listen = line.listen;
  if (line.noMdns) config.mdns = false;
  if (config.listen.empty()) config.listen.push_back(kDefaultListen);
}

std::string UsageText() {
  // The path macro is a literal and joins its neighbours at compile time; kDefaultListen is a
  // pointer and has to be added at run time, hence the std::string around the first part.
  return std::string(
             "usage: kvrscand [options]\n"
             "The NQ4471 on the network: an eSCL (AirScan) server announced over mDNS, a web\n"
             "page at its root, and the scanner's button into a folder.\n\n"
             "  -c, --config FILE     settings file (default " KVRSCAND_CONFIG_PATH
             "; see it for every key)\n"
             "  --simulate[=PNM]      serve the virtual scanner (the test chart, or PNM on the glass)\n"
             "  --listen ADDR:PORT    where to listen, repeatable: 192.0.2.7:8090, [2001:db8::7]:8090,\n"
             "                        *:8090 (every address, IPv4 and IPv6), localhost:8090\n"
             "                        (default ") +
         kDefaultListen +
         ", clients of the local networks only unless allow = any)\n"
         "  --no-mdns             do not announce the service\n"
         "  --version, --help\n";
}

}  // namespace kvrscand
