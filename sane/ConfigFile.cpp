/*
 * Turns the configuration text into an ordered list of devices to offer. The search walks the
 * configured directories in order and stops at the first file that opens, whose text is then
 * parsed line by line. That order is kept and later decides which device counts as first.
 */
#include "ConfigFile.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#ifndef KVRSCAN_SANE_CONFIG_DIR
#define KVRSCAN_SANE_CONFIG_DIR "/etc/sane.d"
#endif

namespace kvrsane {
namespace {

constexpr const char* kConfigName = "kvrscan.conf";

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  // A blank text has no first character to keep, and substr with npos would throw.
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream file(path);
  if (!file) return false;
  std::ostringstream content;
  content << file.rdbuf();
  text = content.str();
  return true;
}

std::vector<std::string> ConfigDirectories() {
  const char* setting = std::getenv("SANE_CONFIG_DIR");
  if (setting == nullptr || setting[0] == '\0') return {KVRSCAN_SANE_CONFIG_DIR};
  std::vector<std::string> directories;
  std::string list = setting;
  size_t start = 0;
  for (;;) {
    const size_t colon = list.find(':', start);
    // "/a::/b" yields /a, the installed directory and /b. After a trailing colon start equals the
    // length, where substr still returns an empty entry.
    const std::string entry = list.substr(start, colon == std::string::npos ? colon : colon - start);
    directories.push_back(entry.empty() ? KVRSCAN_SANE_CONFIG_DIR : entry);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return directories;
}

}  // namespace

std::vector<ConfiguredDevice> ParseConfiguration(const std::string& text) {
  std::vector<ConfiguredDevice> devices;
  bool haveUsb = false;
  bool haveVirtual = false;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    line = Trim(line);
    if (line.empty()) continue;
    const size_t space = line.find_first_of(" \t");
    const std::string keyword = line.substr(0, space);
    // Blanks inside the argument survive, so "virtual /x/my card.pnm" keeps its whole path. A '#'
    // in a path cuts it short, as comments are removed first.
    const std::string argument = space == std::string::npos ? "" : Trim(line.substr(space));
    // A usb line with an argument counts as unknown and is skipped.
    if (keyword == "usb" && argument.empty() && !haveUsb) {
      haveUsb = true;
      devices.push_back({ConfiguredDevice::Kind::Usb, {}});
    } else if (keyword == "virtual" && !haveVirtual) {
      haveVirtual = true;
      devices.push_back({ConfiguredDevice::Kind::Virtual, argument.empty() ? "1" : argument});
    }
  }
  return devices;
}

std::vector<ConfiguredDevice> ReadConfiguredDevices() {
  for (const std::string& directory : ConfigDirectories()) {
    std::string text;
    // The first readable file wins even if it names no device; the usb default applies when no
    // file opens.
    if (ReadFile(directory + "/" + kConfigName, text)) return ParseConfiguration(text);
  }
  return {{ConfiguredDevice::Kind::Usb, {}}};
}

}  // namespace kvrsane
