// The fourteen SANE entry points, exported as sane_kvrscan_* (the names the
// meta-backend looks up) and as plain sane_* (for linking the backend
// directly). Each entry checks the backend's state and the handle, then hands
// over to the device list, the open scanner or its scan session. No C++
// exception leaves an entry: a failed allocation is NO_MEM.
#include <memory>
#include <new>

#include "BackendLog.h"
#include "DeviceList.h"
#include "KVRScanSDK.h"
#include "OpenScanner.h"
#include "SaneApi.h"

#ifndef KVRSCAN_SANE_BUILD
#define KVRSCAN_SANE_BUILD 1
#endif

namespace kvrsane {
namespace {

// Between sane_init and sane_exit. The library keeps one scanner state and
// one instance lock per process, so the backend opens one device at a time.
struct Backend {
  bool initialised = false;
  std::unique_ptr<DeviceList> devices;
  // Owned here and freed by CloseOpenScanner. The pointer's value is also the handle given to the
  // frontend, and null means no device is open.
  OpenScanner* open = nullptr;
};
Backend g_backend;

// Turns a handle into the open scanner. The handle is compared with the one open pointer and not
// dereferenced, so null, or any value while nothing is open, gives null, and the callers answer
// with INVAL, null or no action.
OpenScanner* FromHandle(SANE_Handle handle) {
  return handle != nullptr && handle == g_backend.open ? g_backend.open : nullptr;
}

// Deleting the scanner ends its scan session and gives back the instance lock if it is held.
// Deleting null does nothing, so this may be called with no device open.
void CloseOpenScanner() {
  delete g_backend.open;
  g_backend.open = nullptr;
}

// Runs the body and turns exceptions into a status, because callers beyond the C interface cannot
// handle them. The lambdas may capture locals by reference since the body finishes before this
// returns.
template <typename Body>
SANE_Status Guarded(Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return SANE_STATUS_NO_MEM;
  } catch (...) {
    return SANE_STATUS_IO_ERROR;
  }
}

SANE_Status Init(SANE_Int* versionCode, SANE_Auth_Callback) {
  // Written before anything can fail, so the caller learns the version even when the set-up does
  // not succeed.
  if (versionCode != nullptr)
    *versionCode = SANE_VERSION_CODE(SANE_CURRENT_MAJOR, SANE_CURRENT_MINOR, KVRSCAN_SANE_BUILD);
  return Guarded([] {
    ReadLogLevel();
    if (g_backend.initialised) {
      // The scanner goes first because it holds references into the device list. The list goes
      // next, before a new one is made: its destructor puts KVRSCAN_SIMULATOR back, and the new
      // constructor must read the process's own value, not one set for a device.
      CloseOpenScanner();
      g_backend.devices.reset();
    }
    auto devices = std::make_unique<DeviceList>();
    devices->Load();
    g_backend.devices = std::move(devices);
    g_backend.initialised = true;
    return SANE_STATUS_GOOD;
  });
}

void Exit() {
  if (!g_backend.initialised) return;
  // Same order as in Init: the scanner refers to the list and one of its records, so it must be
  // gone before they are.
  CloseOpenScanner();
  g_backend.devices.reset();  // puts KVRSCAN_SIMULATOR back as it was
  g_backend.initialised = false;
}

// Hands out the list's own pointer array, so the caller must not free it. The flag for local
// devices is ignored.
SANE_Status GetDevices(const SANE_Device*** deviceList, SANE_Bool) {
  if (!g_backend.initialised || deviceList == nullptr) return SANE_STATUS_INVAL;
  return Guarded([&] {
    // A device of this process is open: the library's one lock is ours, so a
    // probe would learn nothing (and must not disturb a running scan).
    *deviceList = g_backend.devices->Devices(g_backend.open == nullptr);
    return SANE_STATUS_GOOD;
  });
}

SANE_Status Open(SANE_String_Const name, SANE_Handle* handle) {
  // Cleared before any check, so a failed open leaves no old handle with the caller.
  if (handle != nullptr) *handle = nullptr;
  if (!g_backend.initialised || name == nullptr || handle == nullptr) return SANE_STATUS_INVAL;
  return Guarded([&] {
    // A second open is refused even when it names the other configured device.
    if (g_backend.open != nullptr) return SANE_STATUS_DEVICE_BUSY;
    DeviceList& devices = *g_backend.devices;
    // An empty name means the first device that a fresh probe lists. An unknown name ends as
    // INVAL, while a known device that does not answer ends as IO_ERROR below.
    DeviceRecord* record = name[0] == '\0' ? devices.First() : devices.Find(name);
    if (record == nullptr) return SANE_STATUS_INVAL;
    switch (devices.Probe(*record)) {
      case Presence::Absent: return SANE_STATUS_IO_ERROR;
      case Presence::HeldByAnotherClient: return SANE_STATUS_DEVICE_BUSY;
      case Presence::Present: break;
    }
    // The probe only asked; the lock is taken here, and another client may have got it in the
    // meantime.
    if (!LoadDriver()) return SANE_STATUS_DEVICE_BUSY;
    // The nothrow form brings a failed allocation to the check below, which releases the lock. A
    // thrown bad_alloc would go straight to Guarded and leave the lock held.
    auto* scanner = new (std::nothrow) OpenScanner(devices, *record);
    if (scanner == nullptr || !scanner->Usable()) {
      delete scanner;
      FreeDriver();
      return SANE_STATUS_NO_MEM;
    }
    // The frontend may open a device by name without listing first. While it is open, GetDevices
    // returns the stored list without a probe, so the device has to be in it.
    devices.KeepListed(*record);
    g_backend.open = scanner;
    *handle = scanner;
    return SANE_STATUS_GOOD;
  });
}

void Close(SANE_Handle handle) {
  if (FromHandle(handle) != nullptr) CloseOpenScanner();
}

const SANE_Option_Descriptor* GetOptionDescriptor(SANE_Handle handle, SANE_Int option) {
  OpenScanner* scanner = FromHandle(handle);
  return scanner != nullptr ? scanner->Descriptor(option) : nullptr;
}

SANE_Status ControlOption(SANE_Handle handle, SANE_Int option, SANE_Action action, void* value,
                          SANE_Int* info) {
  // Zeroed first, so a call refused for a bad handle reports no flags.
  if (info != nullptr) *info = 0;
  OpenScanner* scanner = FromHandle(handle);
  if (scanner == nullptr) return SANE_STATUS_INVAL;
  return Guarded([&] { return scanner->Control(option, action, value, info); });
}

SANE_Status GetParameters(SANE_Handle handle, SANE_Parameters* parameters) {
  OpenScanner* scanner = FromHandle(handle);
  return scanner != nullptr ? scanner->GetParameters(parameters) : SANE_STATUS_INVAL;
}

// Depending on the options this starts a live session, scans the whole page into memory before
// returning, or moves on to the next held frame.
SANE_Status Start(SANE_Handle handle) {
  OpenScanner* scanner = FromHandle(handle);
  if (scanner == nullptr) return SANE_STATUS_INVAL;
  return Guarded([&] { return scanner->Start(); });
}

SANE_Status Read(SANE_Handle handle, SANE_Byte* data, SANE_Int maxLength, SANE_Int* length) {
  // Set before the handle check, so a bad handle also yields a length of zero.
  if (length != nullptr) *length = 0;
  OpenScanner* scanner = FromHandle(handle);
  if (scanner == nullptr) return SANE_STATUS_INVAL;
  return Guarded([&] { return scanner->Read(data, maxLength, length); });
}

// Async-signal-safe: reads two words and calls OpenScanner::Cancel (atomic stores).
void Cancel(SANE_Handle handle) {
  OpenScanner* scanner = FromHandle(handle);
  if (scanner != nullptr) scanner->Cancel();
}

SANE_Status SetIoMode(SANE_Handle handle, SANE_Bool nonBlocking) {
  OpenScanner* scanner = FromHandle(handle);
  return scanner != nullptr ? scanner->SetIoMode(nonBlocking) : SANE_STATUS_INVAL;
}

// Can answer UNSUPPORTED: a frame held in memory has no descriptor to wait on.
SANE_Status GetSelectFd(SANE_Handle handle, SANE_Int* fd) {
  OpenScanner* scanner = FromHandle(handle);
  return scanner != nullptr ? scanner->SelectFd(fd) : SANE_STATUS_INVAL;
}

// Returns string literals, so the caller must not free or change them. The switch has no default,
// which lets the compiler warn when a status of the enum is left out; a number outside the enum
// gets the text at the end.
SANE_String_Const StatusText(SANE_Status status) {
  switch (status) {
    case SANE_STATUS_GOOD: return "Success";
    case SANE_STATUS_UNSUPPORTED: return "Operation not supported";
    case SANE_STATUS_CANCELLED: return "Operation was cancelled";
    case SANE_STATUS_DEVICE_BUSY: return "Device busy";
    case SANE_STATUS_INVAL: return "Invalid argument";
    case SANE_STATUS_EOF: return "End of file reached";
    case SANE_STATUS_JAMMED: return "Document feeder jammed";
    case SANE_STATUS_NO_DOCS: return "Document feeder out of documents";
    case SANE_STATUS_COVER_OPEN: return "Scanner cover is open";
    case SANE_STATUS_IO_ERROR: return "Error during device I/O";
    case SANE_STATUS_NO_MEM: return "Out of memory";
    case SANE_STATUS_ACCESS_DENIED: return "Access to resource has been denied";
    case SANE_STATUS_WARMING_UP: return "Lamp not ready, please retry";
    case SANE_STATUS_HW_LOCKED: return "Scanner mechanism locked for transport";
  }
  return "Unknown status";
}

}  // namespace
}  // namespace kvrsane

// C linkage keeps the symbol names unmangled for lookup by name, and default visibility exports
// them even if the library is built with hidden symbols.
#define KVRSCAN_SANE_EXPORT extern "C" __attribute__((visibility("default")))

KVRSCAN_SANE_EXPORT SANE_Status sane_kvrscan_init(SANE_Int* version_code,
                                                  SANE_Auth_Callback authorize) {
  return kvrsane::Init(version_code, authorize);
}
KVRSCAN_SANE_EXPORT void sane_kvrscan_exit(void) { kvrsane::Exit(); }
KVRSCAN_SANE_EXPORT SANE_Status sane_kvrscan_get_devices(const SANE_Device*** device_list,
                                                         SANE_Bool local_only) {
  return kvrsane::GetDevices(device_list, local_only);
}
KVRSCAN_SANE_EXPORT SANE_Status sane_kvrscan_open(SANE_String_Const name, SANE_Handle* handle) {
  return kvrsane::Open(name, handle);
}
KVRSCAN_SANE_EXPORT void sane_kvrscan_close(SANE_Handle handle) { kvrsane::Close(handle); }
KVRSCAN_SANE_EXPORT const SANE_Option_Descriptor* sane_kvrscan_get_option_descriptor(
    SANE_Handle handle, SANE_Int option) {
  return kvrsane::GetOptionDescriptor(handle, option);
}
KVRSCAN_SANE_EXPORT SANE_Status sane_kvrscan_control_option(SANE_Handle handle, SANE_Int option,
                                                            SANE_Action action, void* value,
                                                            SANE_Int* info) {
  return kvrsane::ControlOption(handle, option, action, value, info);
}
KVRSCAN_SANE_EXPORT SANE_Status sane_kvrscan_get_parameters(SANE_Handle handle,
                                                            SANE_Parameters* params) {
  return kvrsane::GetParameters(handle, params);
}
KVRSCAN_SANE_EXPORT SANE_Status sane_kvrscan_start(SANE_Handle handle) {
  return kvrsane::Start(handle);
}
KVRSCAN_SANE_EXPORT SANE_Status sane_kvrscan_read(SANE_Handle handle, SANE_Byte* data,
                                                  SANE_Int max_length, SANE_Int* length) {
  return kvrsane::Read(handle, data, max_length, length);
}
KVRSCAN_SANE_EXPORT void sane_kvrscan_cancel(SANE_Handle handle) { kvrsane::Cancel(handle); }
KVRSCAN_SANE_EXPORT SANE_Status sane_kvrscan_set_io_mode(SANE_Handle handle,
                                                         SANE_Bool non_blocking) {
  return kvrsane::SetIoMode(handle, non_blocking);
}
KVRSCAN_SANE_EXPORT SANE_Status sane_kvrscan_get_select_fd(SANE_Handle handle, SANE_Int* fd) {
  return kvrsane::GetSelectFd(handle, fd);
}
KVRSCAN_SANE_EXPORT SANE_String_Const sane_kvrscan_strstatus(SANE_Status status) {
  return kvrsane::StatusText(status);
}

// The plain names are aliases of the same functions.
#define KVRSCAN_SANE_ALIAS(plain, named) \
  KVRSCAN_SANE_EXPORT decltype(named) plain __attribute__((alias(#named)))
// An alias needs its target defined in this same file, so these lines must stay below the
// definitions. The target is given as a string, which matches because C linkage leaves the name as
// written. A new entry needs a line here as well as its sane_kvrscan_ function.
KVRSCAN_SANE_ALIAS(sane_init, sane_kvrscan_init);
KVRSCAN_SANE_ALIAS(sane_exit, sane_kvrscan_exit);
KVRSCAN_SANE_ALIAS(sane_get_devices, sane_kvrscan_get_devices);
KVRSCAN_SANE_ALIAS(sane_open, sane_kvrscan_open);
KVRSCAN_SANE_ALIAS(sane_close, sane_kvrscan_close);
KVRSCAN_SANE_ALIAS(sane_get_option_descriptor, sane_kvrscan_get_option_descriptor);
KVRSCAN_SANE_ALIAS(sane_control_option, sane_kvrscan_control_option);
KVRSCAN_SANE_ALIAS(sane_get_parameters, sane_kvrscan_get_parameters);
KVRSCAN_SANE_ALIAS(sane_start, sane_kvrscan_start);
KVRSCAN_SANE_ALIAS(sane_read, sane_kvrscan_read);
KVRSCAN_SANE_ALIAS(sane_cancel, sane_kvrscan_cancel);
KVRSCAN_SANE_ALIAS(sane_set_io_mode, sane_kvrscan_set_io_mode);
KVRSCAN_SANE_ALIAS(sane_get_select_fd, sane_kvrscan_get_select_fd);
KVRSCAN_SANE_ALIAS(sane_strstatus, sane_kvrscan_strstatus);
