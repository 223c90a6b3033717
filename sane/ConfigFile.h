// kvrscan.conf: which devices the backend offers.
#pragma once

#include <string>
#include <vector>

namespace kvrsane {

// One device line of the configuration.
struct ConfiguredDevice {
  enum class Kind { Usb, Virtual };
  Kind kind = Kind::Usb;
  // The virtual scanner's document: "1" for the built-in test chart, else
  // the path of a PNM image (the value KVRSCAN_SIMULATOR takes for it).
  std::string document;
};

// Reads kvrscan.conf from the directories of SANE_CONFIG_DIR (a colon-separated
// list; an empty entry, such as a trailing colon, stands for the installed
// configuration directory), else from the installed directory. Lines:
//   usb               the scanner on USB
//   virtual [PATH]    the virtual scanner, with the test chart or PATH (PNM)
// '#' starts a comment. Without a configuration file the backend offers usb.
std::vector<ConfiguredDevice> ReadConfiguredDevices();

// The devices one configuration text asks for (unknown lines are skipped;
// a second line of a kind is ignored).
std::vector<ConfiguredDevice> ParseConfiguration(const std::string& text);

}  // namespace kvrsane
