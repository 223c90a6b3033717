/*
 * Builds the descriptor bytes of a USB device and the text record from which umockdev creates it.
 * DescriptorBytes lays out the device descriptor and then one configuration, and SysfsDescription
 * prints those bytes as hex beside the ids and the address. UsbdevfsDevice also answers descriptor
 * requests from DescriptorBytes, so sysfs and the control endpoint agree. Nothing here keeps
 * state.
 */
#include "UsbDescriptors.h"

#include <cstdio>

namespace kvrsim::usb {
namespace {

// USB descriptor fields go low byte first: 0x0200 becomes 00 02.
void Append16(std::vector<uint8_t>& bytes, uint16_t value) {
  bytes.push_back(static_cast<uint8_t>(value & 0xFF));
  bytes.push_back(static_cast<uint8_t>(value >> 8));
}

void AppendEndpoint(std::vector<uint8_t>& bytes, uint8_t address, uint8_t attributes,
                    uint16_t maxPacket, uint8_t interval) {
  bytes.insert(bytes.end(), {7, 0x05, address, attributes});
  Append16(bytes, maxPacket);
  bytes.push_back(interval);
}

}  // namespace

std::vector<uint8_t> DescriptorBytes(uint16_t vendorId, uint16_t productId,
                                     bool withScannerInterface) {
  std::vector<uint8_t> bytes = {18, 0x01};
  Append16(bytes, 0x0200);                      // USB 2.0
  bytes.insert(bytes.end(), {0xFF, 0x00, 0x00, 64});  // vendor class, 64-byte control packets
  Append16(bytes, vendorId);
  Append16(bytes, productId);
  Append16(bytes, 0x0100);                      // device release 1.00
  bytes.insert(bytes.end(), {0, 0, 0, 1});      // no strings, one configuration

  const uint8_t endpoints = withScannerInterface ? 3 : 1;
  // The total covers the configuration, interface and endpoint descriptors but not the 18 device
  // bytes: 9 + 9 + 7 * 3 = 39 for the scanner, 25 for a decoy. It must match what is appended
  // below, because a host uses it to size its read.
  const uint16_t total = static_cast<uint16_t>(9 + 9 + 7 * endpoints);
  bytes.insert(bytes.end(), {9, 0x02});
  Append16(bytes, total);
  bytes.insert(bytes.end(), {1, 1, 0, 0x80, 250});  // one interface, value 1, bus powered 500 mA
  bytes.insert(bytes.end(), {9, 0x04, 0, 0, endpoints, 0xFF, 0xFF, 0xFF, 0});
  if (withScannerInterface) {
    AppendEndpoint(bytes, 0x81, 0x02, 512, 0);  // bulk IN
    AppendEndpoint(bytes, 0x02, 0x02, 512, 0);  // bulk OUT
    AppendEndpoint(bytes, 0x83, 0x03, 1, 8);    // interrupt IN, the key report
  } else {
    // Submit in UsbdevfsDevice accepts just this address for a decoy's interrupt URBs, so the two
    // must change together.
    AppendEndpoint(bytes, 0x81, 0x03, 8, 10);
  }
  return bytes;
}

std::string DeviceNodeFor(uint8_t address) {
  char node[32];
  std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03u", address);
  return node;
}

std::string SysfsDescription(const std::string& sysfsPath, uint8_t address,
                             uint16_t vendorId, uint16_t productId,
                             const std::vector<uint8_t>& descriptors) {
  // One scratch buffer serves every number, so each result is copied into a string before the next
  // call overwrites it.
  char ids[64];
  std::snprintf(ids, sizeof ids, "%04x", vendorId);
  const std::string vendor = ids;
  std::snprintf(ids, sizeof ids, "%04x", productId);
  const std::string product = ids;
  std::snprintf(ids, sizeof ids, "%03u", address);
  const std::string devnum = ids;
  std::string hex;
  for (uint8_t byte : descriptors) {
    std::snprintf(ids, sizeof ids, "%02X", byte);
    hex += ids;
  }
  // The N: line takes the node without "/dev/", hence substr(5) below. In the A: lines the escaped
  // \n belongs to the attribute's value and the real newline ends the record.
  const std::string node = DeviceNodeFor(address);
  // libusb reads busnum, devnum, speed, the configuration value and the
  // descriptors from sysfs, so it never has to ask the device during
  // enumeration.
  return "P: " + sysfsPath + "\n" +
         "N: " + node.substr(5) + "\n" +
         "E: SUBSYSTEM=usb\n"
         "E: DEVTYPE=usb_device\n"
         "E: DEVNAME=" + node + "\n" +
         "E: BUSNUM=001\n"
         "E: DEVNUM=" + devnum + "\n" +
         "E: PRODUCT=" + vendor + "/" + product + "/100\n" +
         "A: busnum=1\\n\n"
         "A: devnum=" + std::to_string(address) + "\\n\n" +
         "A: speed=480\\n\n"
         "A: bConfigurationValue=1\\n\n"
         "A: bNumConfigurations=1\\n\n"
         "A: idVendor=" + vendor + "\\n\n" +
         "A: idProduct=" + product + "\\n\n" +
         "H: descriptors=" + hex + "\n";
}

}  // namespace kvrsim::usb
