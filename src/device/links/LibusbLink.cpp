// The libusb link: the scanner's vendor control, bulk and interrupt
// transfers over libusb's synchronous calls, mapped as the still-image
// driver maps them. The only file that includes <libusb.h>.
#include <libusb.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "device/ScannerIds.h"
#include "device/links/LinkBackend.h"
#include "platform/Failure.h"

namespace kvr {
namespace {

// One libusb context for the library's lifetime, created on first use and
// shared by the backend and every open link. libusb ends (and joins its
// event thread) when the last holder lets go, at the latest when the
// library is unloaded: the thread must not outlive the code it runs, and
// libusb itself is unloaded with the library when no one else uses it.
std::mutex g_contextMutex;
std::shared_ptr<libusb_context> g_context;
std::atomic<uint32_t> g_transferLimitMs{kTransferTimeoutMs};

std::shared_ptr<libusb_context> SharedContext() {
  std::lock_guard<std::mutex> lock(g_contextMutex);
  if (!g_context) {
    libusb_context* context = nullptr;
    const int rc = libusb_init(&context);
    if (rc != 0) {
      NotePlatformError(ErrorSource::Libusb, rc, libusb_error_name(rc));
      return nullptr;
    }
    g_context = std::shared_ptr<libusb_context>(context, libusb_exit);
  }
  return g_context;
}

// libusb's code of a failed call, kept for the failure record and the log.
void NoteLibusbError(int rc) {
  NotePlatformError(ErrorSource::Libusb, rc, libusb_error_name(rc));
}

struct Endpoints {
  uint8_t bulkIn = 0;
  uint8_t bulkOut = 0;
  uint8_t interruptIn = 0;
};

// First bulk IN, first bulk OUT and first interrupt IN endpoint of the
// active configuration.
bool FindEndpoints(libusb_device* device, Endpoints* endpoints) {
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) != 0) return false;
  for (uint8_t i = 0; i < config->bNumInterfaces; ++i) {
    const libusb_interface& interface = config->interface[i];
    for (int a = 0; a < interface.num_altsetting; ++a) {
      const libusb_interface_descriptor& setting = interface.altsetting[a];
      for (uint8_t e = 0; e < setting.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
        const bool in = (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
        switch (endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) {
          case LIBUSB_TRANSFER_TYPE_BULK:
            if (in && endpoints->bulkIn == 0) endpoints->bulkIn = endpoint.bEndpointAddress;
            if (!in && endpoints->bulkOut == 0) endpoints->bulkOut = endpoint.bEndpointAddress;
            break;
          case LIBUSB_TRANSFER_TYPE_INTERRUPT:
            if (in && endpoints->interruptIn == 0)
              endpoints->interruptIn = endpoint.bEndpointAddress;
            break;
          default:
            break;
        }
      }
    }
  }
  libusb_free_config_descriptor(config);
  return endpoints->bulkIn != 0 && endpoints->bulkOut != 0;
}

class LibusbLink final : public Link {
 public:
  LibusbLink(std::shared_ptr<libusb_context> context, libusb_device_handle* handle,
             Endpoints endpoints)
      : context_(std::move(context)), handle_(handle), endpoints_(endpoints) {}

  ~LibusbLink() override {
    libusb_release_interface(handle_, 0);
    libusb_close(handle_);
  }

  int ControlRead(uint16_t command, uint16_t argument, uint16_t length,
                  uint8_t* buffer) override {
    return Control(VendorControlSetup(true, command, argument, length), buffer);
  }

  int ControlWrite(uint16_t command, uint16_t argument, uint16_t length,
                   const uint8_t* data) override {
    return Control(VendorControlSetup(false, command, argument, length),
                   const_cast<uint8_t*>(data));
  }

  int ReadBulkPipe(uint8_t* buffer, uint32_t count, uint32_t* transferred) override {
    return Bulk(endpoints_.bulkIn, buffer, count, transferred);
  }

  int BulkWrite(const uint8_t* data, uint32_t count) override {
    uint32_t transferred = 0;
    return Bulk(endpoints_.bulkOut, const_cast<uint8_t*>(data), count, &transferred);
  }

  int WaitKeyReport(uint8_t* buffer, uint32_t length) override {
    int transferred = 0;
    if (endpoints_.interruptIn != 0) {
      const int rc = libusb_interrupt_transfer(handle_, endpoints_.interruptIn, buffer,
                                               static_cast<int>(length), &transferred,
                                               kKeyReportTimeoutMs);
      if (rc == 0 && transferred > 0) return 1;
      // No report within the wait is the usual answer, not an error.
      if (rc != 0 && rc != LIBUSB_ERROR_TIMEOUT) NoteLibusbError(rc);
      if (rc == LIBUSB_ERROR_PIPE) ClearHalt(endpoints_.interruptIn);
    }
    if (length > 0) buffer[0] = 0;
    return 0;
  }

  int QueryIds(uint16_t* vendorId, uint16_t* productId) override {
    libusb_device_descriptor descriptor{};
    const int rc = libusb_get_device_descriptor(libusb_get_device(handle_), &descriptor);
    if (rc != 0) {
      NoteLibusbError(rc);
      return 0;
    }
    *vendorId = descriptor.idVendor;
    *productId = descriptor.idProduct;
    return 1;
  }

 private:
  // A control transfer succeeds only when every byte of wLength moved.
  int Control(const ControlSetup& setup, uint8_t* data) {
    const int rc = libusb_control_transfer(handle_, setup.requestType, setup.request, setup.value,
                                           setup.index, data, setup.length, g_transferLimitMs);
    if (rc == setup.length) return 1;
    if (rc < 0) {
      NoteLibusbError(rc);
    } else {
      NotePlatformError(ErrorSource::Libusb, rc, "short transfer: bytes moved");
    }
    return 0;
  }

  // A stalled bulk or interrupt endpoint stays halted on the device until
  // the host clears it; cleared, the next transfer (a retry, the next scan)
  // can use it again.
  void ClearHalt(uint8_t endpoint) {
    const int rc = libusb_clear_halt(handle_, endpoint);
    if (rc != 0) NoteLibusbError(rc);
  }

  // A bulk transfer succeeds only when the whole count moved; `moved` gets
  // the bytes that did, also when it failed (libusb reports them on a time-out too).
  int Bulk(uint8_t endpoint, uint8_t* data, uint32_t count, uint32_t* moved) {
    *moved = 0;
    if (count > static_cast<uint32_t>(INT32_MAX)) return 0;
    int transferred = 0;
    const int rc = libusb_bulk_transfer(handle_, endpoint, data, static_cast<int>(count),
                                        &transferred, g_transferLimitMs);
    *moved = transferred > 0 ? static_cast<uint32_t>(transferred) : 0;
    if (rc == 0 && *moved == count) return 1;
    if (rc != 0) {
      NoteLibusbError(rc);
      if (rc == LIBUSB_ERROR_PIPE) ClearHalt(endpoint);
    } else {
      NotePlatformError(ErrorSource::Libusb, static_cast<int32_t>(*moved),
                        "short transfer: bytes moved");
    }
    return 0;
  }

  std::shared_ptr<libusb_context> context_;  // outlives the handle
  libusb_device_handle* handle_;
  Endpoints endpoints_;
};

class LibusbBackend final : public LinkBackend {
 public:
  ~LibusbBackend() override { Forget(); }

  size_t CandidateCount() override {
    Forget();
    context_ = SharedContext();
    if (!context_) return 0;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context_.get(), &list);
    if (count < 0) {
      NoteLibusbError(static_cast<int>(count));
      return 0;
    }
    for (ssize_t i = 0; i < count; ++i) {
      libusb_device_descriptor descriptor{};
      if (libusb_get_device_descriptor(list[i], &descriptor) == 0 &&
          descriptor.idVendor == ScannerVendorId && descriptor.idProduct == ScannerProductId)
        candidates_.push_back(libusb_ref_device(list[i]));
    }
    libusb_free_device_list(list, 1);
    return candidates_.size();
  }

  std::unique_ptr<Link> OpenCandidate(size_t index) override {
    if (index >= candidates_.size()) return nullptr;
    libusb_device* device = candidates_[index];
    Endpoints endpoints;
    if (!FindEndpoints(device, &endpoints)) return nullptr;
    libusb_device_handle* handle = nullptr;
    int rc = libusb_open(device, &handle);
    if (rc != 0) {
      NoteLibusbError(rc);
      return nullptr;
    }
    libusb_set_auto_detach_kernel_driver(handle, 1);
    rc = libusb_claim_interface(handle, 0);
    if (rc != 0) {
      NoteLibusbError(rc);
      libusb_close(handle);
      return nullptr;
    }
    return std::make_unique<LibusbLink>(context_, handle, endpoints);
  }

 private:
  // Lets go of the candidates of the last search (and with them of libusb,
  // when no link is open).
  void Forget() {
    for (libusb_device* device : candidates_) libusb_unref_device(device);
    candidates_.clear();
    context_.reset();
  }

  std::shared_ptr<libusb_context> context_;
  std::vector<libusb_device*> candidates_;
};

}  // namespace

void SetUsbTransferLimitForTests(uint32_t limitMs) {
  g_transferLimitMs = limitMs != 0 ? limitMs : kTransferTimeoutMs;
}

LinkBackend& PlatformUsbBackend() {
  static LibusbBackend backend;
  return backend;
}

}  // namespace kvr
