#include "OpenScanner.h"

#include "KVRScanSDK.h"

namespace kvrsane {

OpenScanner::OpenScanner(DeviceList& devices, DeviceRecord& record)
    : devices_(devices), record_(record), options_([this] { return ReadButton(); }) {}

OpenScanner::~OpenScanner() {
  session_.Finish();
  if (lockHeld_) FreeDriver();
}

const SANE_Option_Descriptor* OpenScanner::Descriptor(SANE_Int option) const {
  return options_.Descriptor(option);
}

SANE_Status OpenScanner::Control(SANE_Int option, SANE_Action action, void* value,
                                 SANE_Int* info) {
  // A running scan keeps the settings it was started with; new values apply
  // to the next sane_start.
  return options_.Control(option, action, value, info);
}

SANE_Status OpenScanner::GetParameters(SANE_Parameters* parameters) const {
  if (parameters == nullptr) return SANE_STATUS_INVAL;
  *parameters = session_.Delivering() ? session_.Parameters() : options_.Request().parameters;
  return SANE_STATUS_GOOD;
}

SANE_Status OpenScanner::Start() {
  return session_.Start(options_.Request(), [this] {
    if (!EnsureLock()) return false;
    devices_.Use(record_);
    return true;
  });
}

bool OpenScanner::EnsureLock() {
  if (!lockHeld_) lockHeld_ = LoadDriver() == 1;
  return lockHeld_;
}

bool OpenScanner::ReadButton() {
  if (record_.pendingPress) {
    record_.pendingPress = false;
    return true;
  }
  // The device belongs to the reader thread while a scan runs.
  if (session_.Busy()) return false;
  if (lockHeld_) FreeDriver();
  lockHeld_ = false;
  devices_.Use(record_);
  uint8_t key = 0;
  const bool pressed = GetKeyStatus(&key) == 1 && key != 0;
  EnsureLock();
  return pressed;
}

}  // namespace kvrsane
