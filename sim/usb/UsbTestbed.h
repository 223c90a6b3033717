// The virtual scanner published as a USB device: a umockdev testbed with a
// private sysfs and /dev in which the unmodified libusb of this process (and
// of child processes started with umockdev's preload library and
// UMOCKDEV_DIR) enumerates, opens and claims the scanner and sends it real
// usbdevfs requests, answered here from a VirtualScanner.
//
// Create the testbed before the process starts any other thread: it sets
// UMOCKDEV_DIR, which other threads may be reading.
#pragma once

#include <VirtualScanner.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kvrsim::usb {

// How the emulated kernel splits bulk transfers, by the capabilities it
// reports: scatter-gather (one URB per transfer) or continuation only
// (libusb sends 16 KiB URBs). Either way the scanner sees one bulk transfer
// per libusb transfer, as a device on the bus sees one stream of packets, and
// a short or failed transfer ends in the piece where it ends (the kernel
// refuses the pieces after it). The scanner's images and device time do not
// depend on the split.
enum class BulkCapabilities { ScatterGather, ContinuationOnly };

// Endpoint addresses of the published scanner.
constexpr uint8_t kBulkInEndpoint = 0x81;
constexpr uint8_t kBulkOutEndpoint = 0x02;
constexpr uint8_t kInterruptInEndpoint = 0x83;

// What the host did to one published device, as the device saw it.
struct DeviceActivity {
  uint32_t opens = 0;              // device file opened
  uint32_t ioctls = 0;             // requests of any kind
  uint32_t claims = 0;             // interface 0 claimed
  uint32_t releases = 0;           // interface 0 released
  uint32_t transfers = 0;          // URBs submitted
  uint32_t transfersUnclaimed = 0; // URBs submitted while interface 0 was not claimed
  uint32_t bulkUrbs = 0;           // bulk URBs (continuation mode splits transfers)
  uint32_t discards = 0;           // URBs cancelled by the host
  uint32_t clearHalts = 0;
  bool claimed = false;            // interface 0 claimed now
};

class PublishedDevice;

class UsbTestbed {
 public:
  UsbTestbed();
  ~UsbTestbed();
  UsbTestbed(const UsbTestbed&) = delete;
  UsbTestbed& operator=(const UsbTestbed&) = delete;

  // Publishes `scanner` as a USB 2.0 device with the ids from its device
  // descriptor: one configuration, interface 0 with bulk IN 0x81, bulk OUT
  // 0x02 and interrupt IN 0x83. Sends the "add" event.
  PublishedDevice& Plug(std::shared_ptr<VirtualScanner> scanner,
                        BulkCapabilities capabilities = BulkCapabilities::ScatterGather);
  // Publishes a device with other ids (a mouse, a disk) that answers every
  // request like an idle device; the scanner's library must never open it.
  PublishedDevice& AddDecoy(uint16_t vendorId, uint16_t productId);

  // Sends a uevent for a published device (e.g. "change" or "add") without
  // changing it: a hotplug event for whoever listens.
  void SendEvent(PublishedDevice& device, const char* action);

  // The testbed's root directory (what UMOCKDEV_DIR names).
  std::string RootDirectory() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

class PublishedDevice {
 public:
  virtual ~PublishedDevice() = default;
  virtual uint16_t VendorId() const = 0;
  virtual uint16_t ProductId() const = 0;
  // /dev/bus/usb/BBB/DDD
  virtual std::string DeviceNode() const = 0;
  virtual std::string SysfsPath() const = 0;
  virtual DeviceActivity Activity() const = 0;
  // As a real unplug: every URB in flight completes with -ENODEV, every later
  // request fails with ENODEV, the "remove" event goes out and the device
  // leaves sysfs and /dev.
  virtual void Unplug() = 0;
  virtual bool Plugged() const = 0;
  // Halts an endpoint: every URB on it fails with -EPIPE until the host
  // clears the halt (or resets the device). Endpoint 0 stalls its next
  // control request only, as a protocol stall does.
  virtual void StallEndpoint(uint8_t endpoint) = 0;
  // Runs `action` (on the handler thread) when a host first opens the
  // device file; e.g. starts the front-panel button's presses.
  virtual void OnFirstOpen(std::function<void()> action) = 0;
};

}  // namespace kvrsim::usb
