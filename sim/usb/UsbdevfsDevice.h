// One published USB device: answers the usbdevfs requests that libusb sends
// to its device file (URB submit, reap and discard, claims, capabilities,
// halts) from a VirtualScanner, on umockdev's handler thread.
#pragma once

#include <umockdev.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "UsbTestbed.h"

namespace kvrsim::usb {

class UsbdevfsDevice final : public PublishedDevice {
 public:
  // `scanner` null: a decoy that answers like an idle device.
  UsbdevfsDevice(UMockdevTestbed* testbed, std::shared_ptr<VirtualScanner> scanner,
                 uint16_t vendorId, uint16_t productId, uint8_t address,
                 BulkCapabilities capabilities);
  ~UsbdevfsDevice() override;

  // Attaches the handler and adds the device to the testbed.
  void Publish();

  uint16_t VendorId() const override { return vendorId_; }
  uint16_t ProductId() const override { return productId_; }
  std::string DeviceNode() const override { return node_; }
  std::string SysfsPath() const override { return sysfsPath_; }
  DeviceActivity Activity() const override;
  void Unplug() override;
  bool Plugged() const override;
  void StallEndpoint(uint8_t endpoint) override;
  void OnFirstOpen(std::function<void()> action) override;

 private:
  struct Urb;
  struct Client;

  static gboolean OnIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client,
                          gpointer self);
  static void OnConnected(UMockdevIoctlBase* handler, UMockdevIoctlClient* client,
                          gpointer self);
  static void OnVanished(UMockdevIoctlBase* handler, UMockdevIoctlClient* client,
                         gpointer self);

  // Each returns the ioctl's result and sets `error` (an errno) when it is -1.
  long Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg, int* error);
  long Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg, int* error);
  long Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg, int* error);
  long Claim(UMockdevIoctlClient* client, UMockdevIoctlData* arg, bool claim, int* error);
  long ClearHalt(UMockdevIoctlData* arg, int* error);

  Client& ClientFor(UMockdevIoctlClient* client);
  // Runs the URBs at the head of each endpoint's queue that the device can
  // answer now; a URB waits while an earlier one on its endpoint does. Bulk
  // URBs are answered when the host reaps (`reaping`), with every piece of
  // their transfer submitted.
  void Serve(bool reaping);
  bool AnswerControl(Urb& urb);
  // Answers the bulk URB at `first` with the continuation pieces after it;
  // returns how many URBs completed (they are the next ones in the queue).
  size_t AnswerBulkSeries(size_t first);
  bool AnswerInterrupt(Urb& urb, bool poll);
  void Finish(Urb& urb, int status, int actual);
  // The scanner fell off the bus by itself (an injected unplug).
  void NoticeUnplugged();
  void UnplugLocked();

  UMockdevTestbed* testbed_;
  std::shared_ptr<VirtualScanner> scanner_;
  const uint16_t vendorId_;
  const uint16_t productId_;
  const uint8_t address_;
  const BulkCapabilities capabilities_;
  const std::string node_;
  const std::string sysfsPath_;
  UMockdevIoctlBase* handler_ = nullptr;

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Client>> clients_;
  std::deque<std::unique_ptr<Urb>> urbs_;  // submitted, in order
  DeviceActivity activity_;
  bool unplugged_ = false;
  bool removed_ = false;
  uint32_t haltedEndpoints_ = 0;      // bit n: endpoint n (IN endpoints at n + 16)
  uint32_t disabledBulkEndpoints_ = 0;  // after a short or failed URB of a split transfer
  bool stallNextControl_ = false;
  std::chrono::steady_clock::time_point lastKeyPoll_{};
  std::function<void()> firstOpen_;
};

}  // namespace kvrsim::usb
