/*
 * Owns the umockdev testbed and the devices published in it. Plug and AddDecoy each store a
 * UsbdevfsDevice under the next bus address, publish it and return a reference to it.
 */
#include "UsbTestbed.h"

#include <umockdev.h>

#include "UsbdevfsDevice.h"

namespace kvrsim::usb {

struct UsbTestbed::Impl {
  UMockdevTestbed* testbed = nullptr;
  std::vector<std::unique_ptr<UsbdevfsDevice>> devices;
  uint8_t nextAddress = 2;  // 1 is the root hub's
};

UsbTestbed::UsbTestbed() : impl_(std::make_unique<Impl>()) {
  impl_->testbed = umockdev_testbed_new();
}

UsbTestbed::~UsbTestbed() {
  // The device destructors detach their handlers from the testbed, so they must run while it still
  // exists.
  impl_->devices.clear();
  g_object_unref(impl_->testbed);
}

PublishedDevice& UsbTestbed::Plug(std::shared_ptr<VirtualScanner> scanner,
                                  BulkCapabilities capabilities) {
  uint16_t vendorId = 0, productId = 0;
  scanner->DeviceDescriptor(&vendorId, &productId);
  // Each plug-in gets the next bus address, as on a real bus.
  impl_->devices.push_back(std::make_unique<UsbdevfsDevice>(
      impl_->testbed, std::move(scanner), vendorId, productId, impl_->nextAddress++,
      capabilities));
  impl_->devices.back()->Publish();
  // The vector holds pointers, so this reference survives later plug-ins that make it grow. It
  // ends with the testbed.
  return *impl_->devices.back();
}

PublishedDevice& UsbTestbed::AddDecoy(uint16_t vendorId, uint16_t productId) {
  // The null scanner is what makes the device a decoy.
  impl_->devices.push_back(std::make_unique<UsbdevfsDevice>(
      impl_->testbed, nullptr, vendorId, productId, impl_->nextAddress++,
      BulkCapabilities::ScatterGather));
  impl_->devices.back()->Publish();
  return *impl_->devices.back();
}

void UsbTestbed::SendEvent(PublishedDevice& device, const char* action) {
  umockdev_testbed_uevent(impl_->testbed, device.SysfsPath().c_str(), action);
}

std::string UsbTestbed::RootDirectory() const {
  // The returned string belongs to the caller, so it is copied and freed.
  gchar* root = umockdev_testbed_get_root_dir(impl_->testbed);
  std::string path = root != nullptr ? root : "";
  g_free(root);
  return path;
}

}  // namespace kvrsim::usb
