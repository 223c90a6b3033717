// The published scanner's USB descriptors and its sysfs description for
// umockdev.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvrsim::usb {

// Device descriptor followed by the whole configuration descriptor (what the
// sysfs "descriptors" attribute holds). `withScannerInterface`: interface 0
// with the scanner's three endpoints; otherwise a single interrupt endpoint
// (a decoy).
std::vector<uint8_t> DescriptorBytes(uint16_t vendorId, uint16_t productId,
                                     bool withScannerInterface);

// umockdev's text description of a USB device at bus 1, address `address`,
// with these descriptors (P:, N:, E:, A:, H: lines).
std::string SysfsDescription(const std::string& sysfsPath, uint8_t address,
                             uint16_t vendorId, uint16_t productId,
                             const std::vector<uint8_t>& descriptors);

// "/dev/bus/usb/001/DDD"
std::string DeviceNodeFor(uint8_t address);

}  // namespace kvrsim::usb
