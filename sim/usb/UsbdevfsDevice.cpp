/*
 * Plays the kernel's usbdevfs side of one device node, answering from a VirtualScanner or, without
 * one, as an idle decoy. OnIoctl takes each request under mutex_ and replies once. Submit queues
 * an Urb in urbs_, Serve offers the queue to the device and moves finished URBs to their client's
 * done list, and Reap hands them back from there. Bulk URBs wait for a Reap, so that the pieces of
 * a split transfer can be served together. Halts and the unplugged state are shared by all clients
 * of the device.
 */
#include "UsbdevfsDevice.h"

#include <errno.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "UsbDescriptors.h"

namespace kvrsim::usb {
namespace {

constexpr int kControlSetupBytes = 8;
// A real host controller polls the interrupt endpoint every bInterval
// (8 at high speed: 16 ms); a waiting key-report URB is asked again as often.
constexpr auto kInterruptPollInterval = std::chrono::milliseconds(16);

// Gives each endpoint address its own bit, OUT in the low half and IN in the high half: 0x02 is
// bit 2, 0x81 is bit 17 and 0x83 is bit 19.
uint32_t EndpointBit(uint8_t endpoint) {
  return 1u << ((endpoint & 0x0F) + ((endpoint & 0x80) ? 16 : 0));
}

// Yields zero when the data is null or too short, so a caller that must tell this from a real zero
// has to check the pointer itself, as ClearHalt does. The memcpy avoids any demand on alignment.
template <typename T>
T ReadAt(const UMockdevIoctlData* data, size_t offset) {
  T value{};
  if (data != nullptr && offset + sizeof(T) <= static_cast<size_t>(data->data_len))
    std::memcpy(&value, data->data + offset, sizeof(T));
  return value;
}

template <typename T>
void WriteAt(UMockdevIoctlData* data, size_t offset, T value) {
  if (data != nullptr && offset + sizeof(T) <= static_cast<size_t>(data->data_len))
    std::memcpy(data->data + offset, &value, sizeof(T));
}

// Follows the pointer stored at `offset` and fetches `length` bytes of the client's memory. The
// caller owns the returned reference and must unref it; null means the memory could not be
// fetched, which most callers report as EFAULT.
UMockdevIoctlData* Resolve(UMockdevIoctlData* data, size_t offset, size_t length) {
  GError* error = nullptr;
  UMockdevIoctlData* resolved = umockdev_ioctl_data_resolve(data, offset, length, &error);
  if (error != nullptr) g_error_free(error);
  return resolved;
}

}  // namespace

// State of one open of the device file. URBs in `done` are owned here until reaped, so they are
// freed with the client if it never collects them.
struct UsbdevfsDevice::Client {
  UMockdevIoctlClient* client = nullptr;
  bool claimed = false;
  std::deque<std::unique_ptr<Urb>> done;  // completed, in completion order
};

// One submitted URB, owned by urbs_ while pending and by its client's done list afterwards.
// `owner` is a plain pointer, so a client's pending URBs must be erased before the client is.
struct UsbdevfsDevice::Urb {
  Client* owner = nullptr;
  UMockdevIoctlData* urbData = nullptr;  // the struct usbdevfs_urb (a reference)
  UMockdevIoctlData* buffer = nullptr;   // its buffer, null when empty (a reference)
  uint8_t type = 0;
  uint8_t endpoint = 0;
  uint32_t flags = 0;
  int length = 0;
  bool asked = false;  // the device has seen it (and did not answer yet)
  int status = 0;
  int actual = 0;

  ~Urb() {
    if (buffer != nullptr) g_object_unref(buffer);
    if (urbData != nullptr) g_object_unref(urbData);
  }
  // Null for a zero-length URB, so check the length before copying. Control URBs always have
  // bytes, because Submit refuses those shorter than the setup packet.
  uint8_t* Bytes() const { return buffer != nullptr ? buffer->data : nullptr; }
};

UsbdevfsDevice::UsbdevfsDevice(UMockdevTestbed* testbed, std::shared_ptr<VirtualScanner> scanner,
                               uint16_t vendorId, uint16_t productId, uint8_t address,
                               BulkCapabilities capabilities)
    : testbed_(testbed), scanner_(std::move(scanner)), vendorId_(vendorId),
      productId_(productId), address_(address), capabilities_(capabilities),
      node_(DeviceNodeFor(address)),
      sysfsPath_("/sys/devices/pci0000:00/0000:00:1d.0/usb1/1-" + std::to_string(address)) {}

UsbdevfsDevice::~UsbdevfsDevice() {
  // handler_ is still null if Publish never ran. The signals are disconnected first because they
  // carry `this` as their data.
  if (handler_ != nullptr) {
    g_signal_handlers_disconnect_by_data(handler_, this);
    GError* error = nullptr;
    umockdev_testbed_detach_ioctl(testbed_, node_.c_str(), &error);
    if (error != nullptr) g_error_free(error);
    g_object_unref(handler_);
  }
}

void UsbdevfsDevice::Publish() {
  // The handler is attached before the device is added: adding sends the "add" event, and a
  // listener may open the node as soon as it sees that.
  handler_ = umockdev_ioctl_base_new();
  g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(OnIoctl), this);
  g_signal_connect(handler_, "client-connected", G_CALLBACK(OnConnected), this);
  g_signal_connect(handler_, "client-vanished", G_CALLBACK(OnVanished), this);
  GError* error = nullptr;
  umockdev_testbed_attach_ioctl(testbed_, node_.c_str(), handler_, &error);
  if (error != nullptr) {
    g_warning("usb testbed: cannot attach %s: %s", node_.c_str(), error->message);
    g_error_free(error);
  }
  // substr(4) drops "/sys", since the P: line names the device by its path below the sysfs mount,
  // starting with "/devices".
  const std::string description =
      SysfsDescription(sysfsPath_.substr(4), address_, vendorId_, productId_,
                       DescriptorBytes(vendorId_, productId_, scanner_ != nullptr));
  if (!umockdev_testbed_add_from_string(testbed_, description.c_str(), &error)) {
    g_warning("usb testbed: cannot add %s: %s", node_.c_str(),
              error != nullptr ? error->message : "?");
    if (error != nullptr) g_error_free(error);
  }
  // umockdev sends the "add" event itself.
}

DeviceActivity UsbdevfsDevice::Activity() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return activity_;
}

bool UsbdevfsDevice::Plugged() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !unplugged_;
}

// A stall on endpoint 0 is used up by one control request, while other endpoints keep their bit in
// haltedEndpoints_ until the host clears it.
void UsbdevfsDevice::StallEndpoint(uint8_t endpoint) {
  std::lock_guard<std::mutex> lock(mutex_);
  if ((endpoint & 0x0F) == 0) {
    stallNextControl_ = true;
  } else {
    haltedEndpoints_ |= EndpointBit(endpoint);
  }
}

void UsbdevfsDevice::OnFirstOpen(std::function<void()> action) {
  std::lock_guard<std::mutex> lock(mutex_);
  firstOpen_ = std::move(action);
}

void UsbdevfsDevice::Unplug() {
  std::lock_guard<std::mutex> lock(mutex_);
  UnplugLocked();
}

// Must be called with mutex_ held; Unplug takes the lock, while the Answer methods reach this
// through NoticeUnplugged with it already held. The two flags make each half happen once, so a
// second call does nothing.
void UsbdevfsDevice::UnplugLocked() {
  if (!unplugged_) {
    unplugged_ = true;
    // Claims end with the device.
    for (auto& client : clients_) client->claimed = false;
    activity_.claimed = false;
    // Every URB in flight ends as the kernel ends them when the device goes.
    while (!urbs_.empty()) {
      // The URBs move to the done lists instead of being freed. Hosts can therefore still reap
      // them after the unplug, and a reference to an Urb held by a running Answer method stays
      // valid.
      std::unique_ptr<Urb> urb = std::move(urbs_.front());
      urbs_.pop_front();
      urb->status = -ENODEV;
      urb->actual = 0;
      Client* owner = urb->owner;
      owner->done.push_back(std::move(urb));
    }
  }
  if (!removed_) {
    removed_ = true;
    // umockdev sends no "remove" event of its own; it must go out while the
    // device's properties are still in sysfs.
    umockdev_testbed_uevent(testbed_, sysfsPath_.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, sysfsPath_.c_str());
  }
}

// Called when the scanner reports an error, to tell a device that has gone from one that refused a
// request. Callers must check unplugged_ afterwards, because their URB may already be finished
// with -ENODEV.
void UsbdevfsDevice::NoticeUnplugged() {
  if (scanner_ && !scanner_->Plugged()) UnplugLocked();
}

// Creates the entry on first sight, so a request does not depend on OnConnected having run. The
// returned reference stays valid while clients_ grows, because the vector holds pointers.
UsbdevfsDevice::Client& UsbdevfsDevice::ClientFor(UMockdevIoctlClient* client) {
  for (auto& known : clients_)
    if (known->client == client) return *known;
  clients_.push_back(std::make_unique<Client>());
  clients_.back()->client = client;
  return *clients_.back();
}

void UsbdevfsDevice::OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  auto* device = static_cast<UsbdevfsDevice*>(self);
  std::lock_guard<std::mutex> lock(device->mutex_);
  device->ClientFor(client);
  ++device->activity_.opens;
  if (device->firstOpen_) {
    // Runs with mutex_ held, so the action must not call a method of this device that locks it,
    // such as Plugged or StallEndpoint. Clearing it afterwards keeps later opens from running it
    // again.
    device->firstOpen_();
    device->firstOpen_ = nullptr;
  }
}

void UsbdevfsDevice::OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  auto* device = static_cast<UsbdevfsDevice*>(self);
  std::lock_guard<std::mutex> lock(device->mutex_);
  // Closing the device file releases its claims and drops its URBs.
  auto known = std::find_if(device->clients_.begin(), device->clients_.end(),
                            [client](const auto& c) { return c->client == client; });
  if (known == device->clients_.end()) return;
  Client* gone = known->get();
  // Pending URBs point at the client, so they go before it does. Finished ones are freed with its
  // done list.
  std::erase_if(device->urbs_, [gone](const auto& urb) { return urb->owner == gone; });
  device->clients_.erase(known);
  // Another client may still hold a claim, so the flag is worked out again instead of being
  // cleared.
  device->activity_.claimed = std::any_of(device->clients_.begin(), device->clients_.end(),
                                          [](const auto& c) { return c->claimed; });
}

// Each request gets exactly one reply, at the end, built from `result` and `error`. Returning TRUE
// tells umockdev that the request was handled here.
gboolean UsbdevfsDevice::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  auto* device = static_cast<UsbdevfsDevice*>(self);
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  long result = 0;
  int error = 0;
  {
    std::lock_guard<std::mutex> lock(device->mutex_);
    ++device->activity_.ioctls;
    const bool gone = device->unplugged_;
    switch (request) {
      case USBDEVFS_GET_CAPABILITIES: {
        if (gone) { result = -1; error = ENODEV; break; }
        // `arg` holds the ioctl's pointer argument itself, so resolving at offset 0 fetches what
        // it points to.
        UMockdevIoctlData* caps = Resolve(arg, 0, sizeof(uint32_t));
        // Continuation is reported in both modes; the scatter-gather bits are what let libusb send
        // a transfer as one URB. Reaping after a disconnect works because Reap looks at the done
        // list before it looks at unplugged_.
        const uint32_t bits =
            USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
            USBDEVFS_CAP_REAP_AFTER_DISCONNECT |
            (device->capabilities_ == BulkCapabilities::ScatterGather
                 ? USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER
                 : 0u);
        WriteAt<uint32_t>(caps, 0, bits);
        if (caps != nullptr) g_object_unref(caps);
        break;
      }
      case USBDEVFS_SUBMITURB:
        result = device->Submit(client, arg, &error);
        break;
      case USBDEVFS_REAPURB:
      case USBDEVFS_REAPURBNDELAY:
        result = device->Reap(client, arg, &error);
        break;
      case USBDEVFS_DISCARDURB:
        result = device->Discard(client, arg, &error);
        break;
      case USBDEVFS_CLAIMINTERFACE:
        result = device->Claim(client, arg, true, &error);
        break;
      case USBDEVFS_RELEASEINTERFACE:
        result = device->Claim(client, arg, false, &error);
        break;
      // The argument struct starts with the interface number, so Claim can read it like that of a
      // plain claim.
      case USBDEVFS_DISCONNECT_CLAIM:
        // No kernel driver is bound, so detaching one and claiming is a claim.
        result = device->Claim(client, arg, true, &error);
        break;
      case USBDEVFS_GETDRIVER:
      case USBDEVFS_IOCTL:
        result = -1;
        error = gone ? ENODEV : ENODATA;  // no kernel driver bound
        break;
      case USBDEVFS_CLEAR_HALT:
        result = gone ? -1 : device->ClearHalt(arg, &error);
        if (gone) error = ENODEV;
        break;
      case USBDEVFS_RESET:
        if (gone) { result = -1; error = ENODEV; break; }
        device->haltedEndpoints_ = 0;
        device->disabledBulkEndpoints_ = 0;
        break;
      case USBDEVFS_SETINTERFACE:
      case USBDEVFS_SETCONFIGURATION:
        if (gone) { result = -1; error = ENODEV; break; }
        device->haltedEndpoints_ = 0;
        break;
      default:
        result = -1;
        error = ENOTTY;
        break;
    }
  }
  // The reply goes out after the lock's scope has ended, so mutex_ is not held while data is
  // written back to the client.
  umockdev_ioctl_client_complete(client, result, error);
  return TRUE;
}

// Claims are kept per client. Claiming again succeeds without being counted again, while releasing
// something not claimed fails with EINVAL.
long UsbdevfsDevice::Claim(UMockdevIoctlClient* client, UMockdevIoctlData* arg, bool claim,
                           int* error) {
  if (unplugged_) { *error = ENODEV; return -1; }
  UMockdevIoctlData* number = Resolve(arg, 0, sizeof(uint32_t));
  const uint32_t interface = ReadAt<uint32_t>(number, 0);
  if (number != nullptr) g_object_unref(number);
  if (interface != 0) { *error = EINVAL; return -1; }
  Client& owner = ClientFor(client);
  if (claim) {
    if (!owner.claimed) ++activity_.claims;
  } else {
    if (!owner.claimed) { *error = EINVAL; return -1; }
    ++activity_.releases;
  }
  owner.claimed = claim;
  activity_.claimed = std::any_of(clients_.begin(), clients_.end(),
                                  [](const auto& c) { return c->claimed; });
  return 0;
}

long UsbdevfsDevice::ClearHalt(UMockdevIoctlData* arg, int* error) {
  UMockdevIoctlData* number = Resolve(arg, 0, sizeof(uint32_t));
  const uint32_t endpoint = ReadAt<uint32_t>(number, 0);
  if (number != nullptr) g_object_unref(number);
  if (number == nullptr) { *error = EFAULT; return -1; }
  // Clearing a halt also lifts the refusal of continuation pieces, so the next bulk URB on the
  // endpoint reaches the device.
  haltedEndpoints_ &= ~EndpointBit(static_cast<uint8_t>(endpoint));
  disabledBulkEndpoints_ &= ~EndpointBit(static_cast<uint8_t>(endpoint));
  ++activity_.clearHalts;
  return 0;
}

// Checks everything before queuing, so a refused URB leaves no trace in the queue or in the
// transfer counters, and its references are dropped with the unique_ptr. Success means only that
// the URB was accepted; how it ended is learned from Reap.
long UsbdevfsDevice::Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg, int* error) {
  if (unplugged_) { *error = ENODEV; return -1; }
  auto urb = std::make_unique<Urb>();
  urb->urbData = Resolve(arg, 0, sizeof(struct usbdevfs_urb));
  if (urb->urbData == nullptr) { *error = EFAULT; return -1; }
  urb->type = ReadAt<uint8_t>(urb->urbData, offsetof(struct usbdevfs_urb, type));
  urb->endpoint = ReadAt<uint8_t>(urb->urbData, offsetof(struct usbdevfs_urb, endpoint));
  urb->flags = ReadAt<uint32_t>(urb->urbData, offsetof(struct usbdevfs_urb, flags));
  urb->length = ReadAt<int>(urb->urbData, offsetof(struct usbdevfs_urb, buffer_length));
  if (urb->length < 0) { *error = EINVAL; return -1; }
  // Mirrors the descriptors: endpoint 0 on any device, the two bulk endpoints on a scanner only,
  // and one interrupt endpoint whose address depends on the kind of device.
  const bool known =
      (urb->type == USBDEVFS_URB_TYPE_CONTROL && (urb->endpoint & 0x0F) == 0) ||
      (scanner_ && urb->type == USBDEVFS_URB_TYPE_BULK &&
       (urb->endpoint == kBulkInEndpoint || urb->endpoint == kBulkOutEndpoint)) ||
      (urb->type == USBDEVFS_URB_TYPE_INTERRUPT &&
       urb->endpoint == (scanner_ ? kInterruptInEndpoint : 0x81));
  if (!known) { *error = ENOENT; return -1; }
  // AnswerControl reads the eight setup bytes without a check of its own and relies on this one.
  if (urb->type == USBDEVFS_URB_TYPE_CONTROL && urb->length < kControlSetupBytes) {
    *error = EINVAL;
    return -1;
  }
  if (urb->length > 0) {
    urb->buffer = Resolve(urb->urbData, offsetof(struct usbdevfs_urb, buffer),
                          static_cast<size_t>(urb->length));
    if (urb->buffer == nullptr) { *error = EFAULT; return -1; }
  }
  Client& owner = ClientFor(client);
  urb->owner = &owner;
  ++activity_.transfers;
  // An unclaimed submission is served all the same and only counted. Control URBs count here too.
  if (!owner.claimed) ++activity_.transfersUnclaimed;
  if (urb->type == USBDEVFS_URB_TYPE_BULK) ++activity_.bulkUrbs;
  urbs_.push_back(std::move(urb));
  // Control and interrupt URBs may finish at once; bulk URBs stay queued until a Reap.
  Serve(false);
  return 0;
}

// Serves the queue first, since this is where bulk URBs get their turn, then returns the client's
// oldest finished URB. Both reap requests come here and neither waits.
long UsbdevfsDevice::Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg, int* error) {
  Serve(true);
  Client& owner = ClientFor(client);
  if (owner.done.empty()) {
    // Never hold the answer back: one lock per file serialises every request
    // of a handle, so a held REAPURB would stall the cancel that ends a wait.
    *error = unplugged_ ? ENODEV : EAGAIN;
    return -1;
  }
  std::unique_ptr<Urb> urb = std::move(owner.done.front());
  owner.done.pop_front();
  // The outcome goes into the client's own usbdevfs_urb, where the host looks for it after the
  // reap.
  WriteAt<int>(urb->urbData, offsetof(struct usbdevfs_urb, status), urb->status);
  WriteAt<int>(urb->urbData, offsetof(struct usbdevfs_urb, actual_length), urb->actual);
  // The reply is the URB's address, written to the pointer the argument
  // points to; linking the URB there also writes it (and its buffer) back
  // into the client.
  UMockdevIoctlData* slot = Resolve(arg, 0, sizeof(void*));
  if (slot == nullptr) {
    *error = EFAULT;
    return -1;
  }
  umockdev_ioctl_data_set_ptr(slot, 0, urb->urbData);
  g_object_unref(slot);
  return 0;
}

// A cancelled URB is not dropped but moved to the done list, because the host still expects to
// reap it. After an unplug urbs_ is empty, so this gives EINVAL.
long UsbdevfsDevice::Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg, int* error) {
  // Here the argument is the URB's address itself, so it is read directly and not resolved.
  const gulong address = ReadAt<gulong>(arg, 0);
  Client& owner = ClientFor(client);
  auto pending = std::find_if(urbs_.begin(), urbs_.end(), [&](const auto& urb) {
    // Addresses are only unique within one process, so the owner has to match as well.
    return urb->owner == &owner && urb->urbData->client_addr == address;
  });
  if (pending == urbs_.end()) {
    *error = EINVAL;  // already done (or unknown): the host reaps it
    return -1;
  }
  std::unique_ptr<Urb> urb = std::move(*pending);
  urbs_.erase(pending);
  ++activity_.discards;
  // This is the status the kernel gives a URB that was cancelled before it completed.
  urb->status = -ENOENT;
  owner.done.push_back(std::move(urb));
  return 0;
}

// Walks the queue once in submission order. `reaping` is true only from Reap and lets bulk URBs
// through.
void UsbdevfsDevice::Serve(bool reaping) {
  const auto now = std::chrono::steady_clock::now();
  // Limits how often a waiting interrupt URB is asked again: with reaps at 0, 5 and 17 ms it is
  // asked at 0 and 17. A new URB is asked at once whatever this says.
  const bool pollKeys = now - lastKeyPoll_ >= kInterruptPollInterval;
  if (pollKeys) lastKeyPoll_ = now;
  // Once a URB cannot finish, later ones on its endpoint are held back to keep their order, while
  // other endpoints go on. A waiting key report on 0x83 thus does not delay bulk data on 0x81.
  uint32_t blocked = 0;
  for (size_t i = 0; i < urbs_.size() && !unplugged_;) {
    Urb& urb = *urbs_[i];
    const uint32_t bit = EndpointBit(urb.endpoint);
    size_t completed = 0;
    if ((blocked & bit) == 0) {
      switch (urb.type) {
        case USBDEVFS_URB_TYPE_INTERRUPT:
          completed = AnswerInterrupt(urb, pollKeys) ? 1 : 0;
          break;
        case USBDEVFS_URB_TYPE_BULK:
          // A bulk transfer that libusb split into pieces is submitted whole
          // before libusb reaps; the device sees it as the one stream of
          // packets that it is on the bus.
          if (reaping) completed = AnswerBulkSeries(i);
          break;
        default:
          completed = AnswerControl(urb) ? 1 : 0;
          break;
      }
    }
    // UnplugLocked has emptied urbs_, so `i` and `completed` no longer match it and must not be
    // used.
    if (unplugged_) break;  // the URBs went with the device
    if (completed == 0) {
      blocked |= bit;
      ++i;
      continue;
    }
    // Finished URBs lie next to each other from `i` on. Each erase moves the next one into that
    // place, so `i` stays put.
    for (size_t k = 0; k < completed; ++k) {
      std::unique_ptr<Urb> finished = std::move(urbs_[i]);
      urbs_.erase(urbs_.begin() + static_cast<std::ptrdiff_t>(i));
      Client* owner = finished->owner;
      owner->done.push_back(std::move(finished));
    }
  }
}

// Only records the outcome; moving the URB to its client's done list is left to Serve.
void UsbdevfsDevice::Finish(Urb& urb, int status, int actual) {
  urb.status = status;
  urb.actual = actual;
}

// Returns true once the URB has an outcome. Status::Stall from the scanner means that it gives no
// answer, so the URB stays queued until it is discarded, the device goes or the client closes;
// Status::Error is what becomes a USB stall, -EPIPE.
bool UsbdevfsDevice::AnswerControl(Urb& urb) {
  if (urb.asked) return false;  // the device does not answer: the host's limit decides
  uint8_t* setup = urb.Bytes();
  const uint8_t requestType = setup[0];
  const uint8_t request = setup[1];
  // The setup fields are little-endian: bytes 00 01 give 0x0100, the value that asks for the
  // device descriptor.
  const uint16_t value = static_cast<uint16_t>(setup[2] | (setup[3] << 8));
  const uint16_t index = static_cast<uint16_t>(setup[4] | (setup[5] << 8));
  const uint16_t length = static_cast<uint16_t>(setup[6] | (setup[7] << 8));
  uint8_t* data = setup + kControlSetupBytes;
  // The data stage must fit behind the setup packet: a length of 18 needs a URB of at least 26
  // bytes. Without this check the copies below could run past the buffer.
  if (length > urb.length - kControlSetupBytes) {
    Finish(urb, -EINVAL, 0);
    return true;
  }
  if (stallNextControl_) {
    stallNextControl_ = false;
    Finish(urb, -EPIPE, 0);
    return true;
  }
  // Bits 5 and 6 of the request type give its class, and zero means a standard request. Those are
  // answered here and never reach the scanner.
  if ((requestType & 0x60) == 0x00) {
    // Standard requests: descriptors and status; everything else stalls.
    const std::vector<uint8_t> descriptors = DescriptorBytes(vendorId_, productId_, scanner_ != nullptr);
    if (requestType == 0x80 && request == 0x06 && (value >> 8) <= 2) {
      // The device descriptor is the first 18 bytes and the configuration is the rest. A host
      // asking for 9 bytes of a scanner's configuration gets the header with its total of 39, and
      // can then ask for all 39.
      const size_t offset = (value >> 8) == 1 ? 0 : 18;
      const size_t available = (value >> 8) == 1 ? 18 : descriptors.size() - 18;
      const size_t count = std::min<size_t>(length, available);
      std::memcpy(data, descriptors.data() + offset, count);
      Finish(urb, 0, static_cast<int>(count));
    } else if (requestType == 0x80 && request == 0x00 && length >= 2) {
      data[0] = data[1] = 0;
      Finish(urb, 0, 2);
    } else {
      Finish(urb, -EPIPE, 0);
    }
    return true;
  }
  if (!scanner_) {
    Finish(urb, -EPIPE, 0);
    return true;
  }
  const Result result = scanner_->ControlTransfer(requestType, request, value, index, data, length);
  switch (result.status) {
    case Status::Ok:
      Finish(urb, 0, static_cast<int>(result.transferred));
      return true;
    case Status::Stall:
      urb.asked = true;
      return false;
    case Status::Error:
      break;
  }
  NoticeUnplugged();
  // The unplug has already finished this URB with -ENODEV and moved it, so its status must not be
  // overwritten.
  if (unplugged_) return false;
  Finish(urb, -EPIPE, 0);  // the device stalled the request
  return true;
}

// Serves one bulk transfer, whole or split, and returns how many URBs from `first` on are
// finished, or 0 if they must wait. scanner_ is set here, because Submit refuses bulk URBs on a
// decoy.
size_t UsbdevfsDevice::AnswerBulkSeries(size_t first) {
  Urb& head = *urbs_[first];
  if (head.asked) return 0;  // the device does not answer: the host's limit decides
  const uint32_t bit = EndpointBit(head.endpoint);
  const bool in = (head.endpoint & 0x80) != 0;
  // The series: this URB and the continuation pieces that follow it on its
  // endpoint (pieces of one transfer are submitted back to back).
  std::vector<Urb*> series{&head};
  for (size_t k = first + 1; k < urbs_.size(); ++k) {
    Urb& next = *urbs_[k];
    // Stops at the first URB that does not fit instead of skipping it, because Serve removes the
    // finished ones as one unbroken run.
    if (next.endpoint != head.endpoint || next.owner != head.owner) break;
    if ((next.flags & USBDEVFS_URB_BULK_CONTINUATION) == 0) break;
    series.push_back(&next);
  }
  const auto finishAll = [&](int status) {
    for (Urb* urb : series) Finish(*urb, status, 0);
    return series.size();
  };
  // A URB without the continuation flag starts a new transfer, so a refusal left over from the
  // previous one ends here.
  if ((head.flags & USBDEVFS_URB_BULK_CONTINUATION) == 0) disabledBulkEndpoints_ &= ~bit;
  if ((haltedEndpoints_ & bit) != 0) {
    disabledBulkEndpoints_ |= bit;
    return finishAll(-EPIPE);
  }
  if ((head.flags & USBDEVFS_URB_BULK_CONTINUATION) != 0 && (disabledBulkEndpoints_ & bit) != 0) {
    // An earlier piece of this transfer ended it: the kernel refuses the rest.
    return finishAll(-EREMOTEIO);
  }

  uint32_t total = 0;
  for (Urb* urb : series) total += static_cast<uint32_t>(urb->length);
  // One URB moves in place; a series goes through one buffer.
  std::vector<uint8_t> joined;
  // A single URB lets the scanner work directly on its buffer. For a series, OUT data is gathered
  // before the call and IN data is spread over the pieces after it.
  uint8_t* bytes = head.Bytes();
  if (series.size() > 1) {
    joined.resize(total);
    bytes = joined.data();
    if (!in) {
      size_t offset = 0;
      for (Urb* urb : series) {
        // A zero-length piece has a null buffer, which must not be passed to memcpy.
        if (urb->length > 0) std::memcpy(bytes + offset, urb->Bytes(), static_cast<size_t>(urb->length));
        offset += static_cast<size_t>(urb->length);
      }
    }
  }
  const Result result = in ? scanner_->BulkIn(bytes, total) : scanner_->BulkOut(bytes, total);
  switch (result.status) {
    case Status::Ok:
      break;
    case Status::Stall:
      // Every piece is marked, not just the head: if the host discards the head first, the next
      // piece becomes the head and must not be sent to the device as a new transfer.
      for (Urb* urb : series) urb->asked = true;
      return 0;
    case Status::Error:
      NoticeUnplugged();
      if (unplugged_) return 0;
      // A bulk endpoint that stalls stays halted until the host clears it.
      haltedEndpoints_ |= bit;
      disabledBulkEndpoints_ |= bit;
      // Only the first piece reports the stall; the others are refused, as pieces after a failed
      // one are.
      Finish(head, -EPIPE, 0);
      for (size_t k = 1; k < series.size(); ++k) Finish(*series[k], -EREMOTEIO, 0);
      return series.size();
  }
  // Hand the bytes out piece by piece; the piece where a short transfer
  // ends is short, and the kernel refuses the pieces after it.
  uint32_t remaining = result.transferred;
  size_t offset = 0;
  bool ended = false;
  // For example, 40960 bytes asked for in pieces of 16384, 16384 and 8192, with 20000 received:
  // the first piece is full, the second ends short with 3616 and the third gets -EREMOTEIO with 0.
  for (Urb* urb : series) {
    const uint32_t length = static_cast<uint32_t>(urb->length);
    if (ended) {
      Finish(*urb, -EREMOTEIO, 0);
      continue;
    }
    const uint32_t moved = std::min(length, remaining);
    if (in && series.size() > 1 && moved > 0) std::memcpy(urb->Bytes(), bytes + offset, moved);
    offset += moved;
    remaining -= moved;
    if (moved < length) {
      ended = true;
      // With this flag a short piece counts as an error but still reports its bytes. The disabled
      // bit then also refuses continuation pieces submitted later, until a new transfer starts.
      const bool shortNotOk = (urb->flags & USBDEVFS_URB_SHORT_NOT_OK) != 0;
      if (shortNotOk) disabledBulkEndpoints_ |= bit;
      Finish(*urb, shortNotOk ? -EREMOTEIO : 0, static_cast<int>(moved));
    } else {
      Finish(*urb, 0, static_cast<int>(moved));
    }
  }
  return series.size();
}

// Asks a new URB at once and a waiting one only when `poll` is set. A halt set while a URB waits
// is therefore noticed at its next poll.
bool UsbdevfsDevice::AnswerInterrupt(Urb& urb, bool poll) {
  if (urb.asked && !poll) return false;
  if ((haltedEndpoints_ & EndpointBit(urb.endpoint)) != 0) {
    Finish(urb, -EPIPE, 0);
    return true;
  }
  if (!scanner_) {
    urb.asked = true;  // an idle decoy has nothing to report
    return false;
  }
  const Result result = scanner_->InterruptIn(urb.Bytes(), static_cast<uint32_t>(urb.length));
  switch (result.status) {
    case Status::Ok:
      Finish(urb, 0, static_cast<int>(result.transferred));
      return true;
    case Status::Stall:
      urb.asked = true;  // no key report yet: the URB waits
      return false;
    case Status::Error:
      break;
  }
  NoticeUnplugged();
  if (unplugged_) return false;
  Finish(urb, -EPIPE, 0);
  return true;
}

}  // namespace kvrsim::usb
