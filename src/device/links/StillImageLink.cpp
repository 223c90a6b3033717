// The still-image driver link (Windows): the 128 "\\.\usbscan" device files,
// opened for overlapped I/O; register I/O controls for vendor control
// transfers, file reads and writes for the bulk pipes, the device-event I/O
// control for the interrupt pipe. Every transfer runs on an event of its own
// and is waited for with its time limit.
#include <cstdio>
#include <memory>
#include <new>
#include <utility>

#include "device/links/LinkBackend.h"
#include "device/links/StillImageDriver.h"
#include "platform/Failure.h"
#include "platform/windows/WindowsSupport.h"

namespace kvr {
namespace {

using platform::ScopedHandle;
using namespace stillimage;

// Hands the Windows error value of a failed call to the failure record.
bool Failed(DWORD code) {
  NotePlatformError(ErrorSource::Windows, static_cast<int32_t>(code));
  return false;
}

// The overlapped result of a finished I/O; a failure notes its error value.
bool Outcome(HANDLE device, OVERLAPPED* overlapped, DWORD* bytes) {
  return GetOverlappedResult(device, overlapped, bytes, FALSE) != FALSE || Failed(GetLastError());
}

// Waits for an I/O that the system took as pending and gives its outcome.
// A time-out (or a failed wait) cancels the I/O and waits until the cancel
// has completed, so the system never writes into the overlapped record or
// the caller's buffer after this returns.
bool FinishPending(HANDLE device, OVERLAPPED* overlapped, DWORD limitMs, DWORD* bytes) {
  const DWORD waited = WaitForSingleObject(overlapped->hEvent, limitMs);
  if (waited == WAIT_OBJECT_0) return Outcome(device, overlapped, bytes);
  const DWORD code = waited == WAIT_TIMEOUT ? WAIT_TIMEOUT : GetLastError();
  CancelIo(device);
  GetOverlappedResult(device, overlapped, bytes, TRUE);
  return Failed(code);
}

// The transfer procedure shared by the control, bulk and descriptor
// transfers: a fresh manual-reset event, the overlapped I/O issued by
// `issue`, the wait of up to 60 000 ms. Returns true on success with the
// bytes moved in *bytes.
template <typename Issue>
bool RunTransfer(HANDLE device, DWORD* bytes, Issue issue) {
  *bytes = 0;
  ScopedHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!event) return Failed(GetLastError());
  ResetEvent(event.Get());
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.Get();
  if (issue(&overlapped)) return Outcome(device, &overlapped, bytes);
  const DWORD code = GetLastError();
  if (code != ERROR_IO_PENDING) return Failed(code);
  return FinishPending(device, &overlapped, kTransferTimeoutMs, bytes);
}

class StillImageLink final : public Link {
 public:
  StillImageLink(ScopedHandle device, ScopedHandle keyEvent)
      : handle_(std::move(device)), keyEvent_(std::move(keyEvent)) {}

  int ControlRead(uint16_t command, uint16_t argument, uint16_t length,
                  uint8_t* buffer) override {
    IO_BLOCK block{command, length, nullptr, argument};
    DWORD bytes = 0;
    // Only the bytes the driver reports reach the buffer: fewer than asked
    // is a failed read, not stale bytes taken for the answer.
    const bool done = RunTransfer(handle_.Get(), &bytes, [&](OVERLAPPED* overlapped) {
      return DeviceIoControl(handle_.Get(), IOCTL_READ_REGISTERS, &block, sizeof block, buffer,
                             length, &bytes, overlapped);
    });
    return done && bytes == length ? 1 : 0;
  }

  int ControlWrite(uint16_t command, uint16_t argument, uint16_t length,
                   const uint8_t* data) override {
    // The driver only reads the data of a write.
    IO_BLOCK block{command, length, const_cast<uint8_t*>(data), argument};
    DWORD bytes = 0;
    return RunTransfer(handle_.Get(), &bytes, [&](OVERLAPPED* overlapped) {
             return DeviceIoControl(handle_.Get(), IOCTL_WRITE_REGISTERS, &block, sizeof block,
                                    nullptr, 0, &bytes, overlapped);
           })
               ? 1
               : 0;
  }

  // A bulk transfer counts only when the whole count moved: a short read
  // would hand stale bytes on as image data.
  int ReadBulkPipe(uint8_t* buffer, uint32_t count, uint32_t* transferred) override {
    DWORD bytes = 0;
    const bool done = RunTransfer(handle_.Get(), &bytes, [&](OVERLAPPED* overlapped) {
      return ReadFile(handle_.Get(), buffer, count, &bytes, overlapped);
    });
    *transferred = bytes;
    return done && bytes == count ? 1 : 0;
  }

  int BulkWrite(const uint8_t* data, uint32_t count) override {
    DWORD bytes = 0;
    const bool done = RunTransfer(handle_.Get(), &bytes, [&](OVERLAPPED* overlapped) {
      return WriteFile(handle_.Get(), data, count, &bytes, overlapped);
    });
    return done && bytes == count ? 1 : 0;
  }

  // Waits on the link's own key event, up to 50 ms; no report cancels the
  // request and clears the first byte. A wait that completes without a
  // byte brought no report either.
  int WaitKeyReport(uint8_t* buffer, uint32_t length) override {
    ResetEvent(keyEvent_.Get());
    OVERLAPPED overlapped{};
    overlapped.hEvent = keyEvent_.Get();
    DWORD bytes = 0;
    bool completed = false;
    if (DeviceIoControl(handle_.Get(), IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, buffer, length,
                        &bytes, &overlapped))
      completed = Outcome(handle_.Get(), &overlapped, &bytes);
    else if (GetLastError() == ERROR_IO_PENDING)
      completed = FinishPending(handle_.Get(), &overlapped, kKeyReportTimeoutMs, &bytes);
    if (completed && bytes > 0) return 1;
    // No report is the usual outcome, not a failure with a reason.
    TakePlatformError();
    if (length > 0) buffer[0] = 0;
    return 0;
  }

  int QueryIds(uint16_t* vendorId, uint16_t* productId) override {
    DEVICE_DESCRIPTOR descriptor{};
    DWORD bytes = 0;
    if (!RunTransfer(handle_.Get(), &bytes, [&](OVERLAPPED* overlapped) {
          return DeviceIoControl(handle_.Get(), IOCTL_GET_DEVICE_DESCRIPTOR, &descriptor,
                                 sizeof descriptor, &descriptor, sizeof descriptor, &bytes,
                                 overlapped);
        }))
      return 0;
    // A descriptor answered short holds no ids to go by.
    if (bytes != sizeof descriptor) return 0;
    *vendorId = descriptor.usVendorId;
    *productId = descriptor.usProductId;
    return 1;
  }

 private:
  ScopedHandle handle_;
  ScopedHandle keyEvent_;
};

// The candidates are the device names in index order; a name that does not
// open is no candidate.
class StillImageBackend final : public LinkBackend {
 public:
  size_t CandidateCount() override { return kDeviceIndexCount; }

  std::unique_ptr<Link> OpenCandidate(size_t index) override {
    if (index >= kDeviceIndexCount) return nullptr;
    char name[32];
    std::snprintf(name, sizeof name, "%s%d", kDeviceNamePrefix, static_cast<int>(index));
    ScopedHandle device(CreateFileA(name, GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr));
    if (!device) return nullptr;
    ScopedHandle keyEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!keyEvent) return nullptr;
    return std::unique_ptr<Link>(
        new (std::nothrow) StillImageLink(std::move(device), std::move(keyEvent)));
  }
};

}  // namespace

LinkBackend& PlatformUsbBackend() {
  static StillImageBackend backend;
  return backend;
}

}  // namespace kvr
