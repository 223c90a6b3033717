// An open device: what a SANE handle points at. It holds the library's
// instance lock from sane_open to sane_close, so no other client can take the
// scanner meanwhile.
#pragma once

#include "DeviceList.h"
#include "ItemFrames.h"
#include "SaneApi.h"
#include "ScanOptions.h"
#include "ScanSession.h"

namespace kvrsane {

class OpenScanner {
 public:
  // The caller has claimed the instance lock for this device.
  OpenScanner(DeviceList& devices, DeviceRecord& record);
  ~OpenScanner();  // stops a running scan, releases the lock
  OpenScanner(const OpenScanner&) = delete;
  OpenScanner& operator=(const OpenScanner&) = delete;

  bool Usable() const { return session_.Usable(); }
  const SANE_Option_Descriptor* Descriptor(SANE_Int option) const;
  SANE_Status Control(SANE_Int option, SANE_Action action, void* value, SANE_Int* info);
  SANE_Status GetParameters(SANE_Parameters* parameters) const;
  SANE_Status Start();
  // sane_read, sane_cancel (async-signal-safe), the I/O mode and the select
  // descriptor: of the frame made from a held scan, or of the streamed scan.
  SANE_Status Read(SANE_Byte* data, SANE_Int maxLength, SANE_Int* length);
  void Cancel();
  SANE_Status SetIoMode(SANE_Bool nonBlocking);
  SANE_Status SelectFd(SANE_Int* fd);
  ScanSession& Session() { return session_; }

 private:
  // The `scan` option: a press the probe kept, else one GetKeyStatus. That
  // export reads the key only while no client holds the instance lock, so
  // the lock is let go for the moment of the read and claimed again (should
  // another client take it in between, sane_start reports DEVICE_BUSY).
  bool ReadButton();
  bool EnsureLock();
  // A whole scan read into memory, for the frames made from it.
  SANE_Status ScanIntoMemory(const ScanRequest& request, kvrdoc::PageImage& page);

  DeviceList& devices_;
  DeviceRecord& record_;
  bool lockHeld_ = true;
  ScanOptions options_;
  ScanSession session_;
  ItemFrames frames_;
};

}  // namespace kvrsane
