#include "device/ControllerStatus.h"

#include "device/RegisterProtocol.h"
#include "platform/Clock.h"

namespace kvr {

namespace {

constexpr uint64_t kMotorIdleLimitMs = 60000;

int ReadStatusBit(uint8_t mask, int* out) {
  uint8_t value = 0;
  if (!ReadRegister(reg::Status, &value)) return 0;
  *out = (value & mask) ? 1 : 0;
  return 1;
}

}  // namespace

int IsMotorBusy(int* out) { return ReadStatusBit(status::MotorBusy, out); }

int IsAtHome(int* out) { return ReadStatusBit(status::AtHome, out); }

int IsLampOn(int* out) {
  uint8_t lamp = 0;
  if (!ReadRegister(reg::Lamp, &lamp)) return 0;
  // The status bit describes the other lamp when that one is selected.
  if (lamp & (1u << reg::LampSelect.firstBit)) {
    *out = 0;
    return 1;
  }
  return ReadStatusBit(status::LampOn, out);
}

int SetLamp(int on) {
  if (on != 1) return WriteRegisterField(reg::LampPower, 0);
  // Selects our lamp, then clears the power bit before setting it so the
  // lamp restarts.
  if (!WriteRegisterField(reg::LampSelect, 0)) return 0;
  if (!WriteRegisterField(reg::LampPower, 0)) return 0;
  return WriteRegisterField(reg::LampPower, 1);
}

int WaitMotorIdle() {
  const uint64_t startMs = platform::NowMs();
  for (;;) {
    uint8_t value = 0;
    if (!ReadRegister(reg::Status, &value)) return 0;
    if ((value & status::MotorBusy) == 0) return 1;
    if (platform::NowMs() - startMs >= kMotorIdleLimitMs) return 0;
  }
}

}  // namespace kvr
