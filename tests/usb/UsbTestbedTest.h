// Tests through the real libusb: the library's libusb link talks to a virtual
// scanner published as a USB device in a umockdev testbed of this process.
#pragma once

#include <UsbTestbed.h>

#include <memory>

#include "device/links/LinkBackend.h"
#include "support/SimulatorTest.h"

namespace kvrtest {

// A freshly reset library that reaches its scanner only through libusb, and
// a testbed with a published virtual scanner (`usbScanner`) behind two
// decoys. `scanner` (from SimulatorTest) is a second virtual scanner with the
// same options, reached over the direct link by RunDirect.
class UsbTestbedTest : public SimulatorTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  virtual kvrsim::usb::BulkCapabilities Capabilities() const {
    return kvrsim::usb::BulkCapabilities::ScatterGather;
  }

  // Runs `work` with the library reaching `scanner` over the direct link,
  // then gives the next test step a freshly loaded library again.
  template <typename Work>
  auto RunDirect(Work work) {
    kvr::AttachVirtualScanner(scanner);
    auto result = work();
    FreshLibrary();
    return result;
  }
  // Resets the library; it reaches its scanner through libusb.
  void FreshLibrary();

  // Publishes a fresh scanner (the device comes back after an unplug).
  void PlugAgain();

  std::unique_ptr<kvrsim::usb::UsbTestbed> testbed;
  std::shared_ptr<kvrsim::VirtualScanner> usbScanner;
  kvrsim::usb::PublishedDevice* device = nullptr;
  kvrsim::usb::PublishedDevice* decoyBefore = nullptr;  // other ids, enumerated first
  kvrsim::usb::PublishedDevice* decoySameVendor = nullptr;  // the scanner's vendor, other product
};

}  // namespace kvrtest
