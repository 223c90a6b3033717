/*
 * Sets up the base fixture first, then testbed, decoys and scanner; teardown runs the base's part
 * while the testbed still exists.
 */
#include "UsbTestbedTest.h"

#include <stdlib.h>

#include "api/InstanceLock.h"
#include "api/LibraryState.h"
#include "device/ScannerIds.h"

namespace kvrtest {

void UsbTestbedTest::SetUp() {
  unsetenv("KVRSCAN_SIMULATOR");
  SimulatorTest::SetUp();
  kvr::AttachVirtualScanner(nullptr);
  testbed = std::make_unique<kvrsim::usb::UsbTestbed>();
  decoyBefore = &testbed->AddDecoy(0x1D6B, 0x0002);
  // XOR with 0x00FF flips the low byte, so the product id always differs: 0x1234 would give
  // 0x12CB.
  decoySameVendor = &testbed->AddDecoy(kvr::ScannerVendorId,
                                       static_cast<uint16_t>(kvr::ScannerProductId ^ 0x00FF));
  PlugAgain();
}

void UsbTestbedTest::PlugAgain() {
  usbScanner = std::make_shared<kvrsim::VirtualScanner>(MakeOptions());
  // Repoints `device`, so a pointer copied before this call still refers to the earlier
  // publication.
  device = &testbed->Plug(usbScanner, Capabilities());
}

void UsbTestbedTest::FreshLibrary() {
  kvr::ResetLibraryForTests();
  kvr::SetInstanceLockNameForTests(TestLockName());
}

void UsbTestbedTest::TearDown() {
  SimulatorTest::TearDown();
  testbed.reset();
}

}  // namespace kvrtest
