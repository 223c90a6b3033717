// Linux: the USB devices sysfs lists, by their idVendor and idProduct files.
#include "UsbPresence.h"

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace kvrpresence {
namespace {

constexpr const char* kUsbDevices = "/sys/bus/usb/devices";

// The hexadecimal id in a sysfs attribute file, or -1.
long ReadId(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return -1;
  unsigned int id = 0;
  const int read = std::fscanf(file, "%x", &id);
  std::fclose(file);
  return read == 1 ? static_cast<long>(id) : -1;
}

}  // namespace

UsbPresence ScannerOnUsb() {
  DIR* devices = opendir(kUsbDevices);
  if (devices == nullptr) {
    // No USB in sysfs (a container without it): libusb finds nothing either.
    return errno == ENOENT ? UsbPresence::Absent : UsbPresence::Unknown;
  }
  UsbPresence found = UsbPresence::Absent;
  while (const dirent* entry = readdir(devices)) {
    if (entry->d_name[0] == '.') continue;
    const std::string device = std::string(kUsbDevices) + "/" + entry->d_name;
    if (ReadId(device + "/idVendor") == KVRSCAN_SCANNER_VENDOR_ID &&
        ReadId(device + "/idProduct") == KVRSCAN_SCANNER_PRODUCT_ID) {
      found = UsbPresence::Plugged;
      break;
    }
  }
  closedir(devices);
  return found;
}

}  // namespace kvrpresence
