#include "device/ControllerStatus.h"

#include "device/RegisterProtocol.h"
#include "platform/Clock.h"

namespace kvr {

namespace {

constexpr uint64_t kMotorIdleLimitMs = 60000;

int ReadStatusBit(Device& device, uint8_t mask, int* out) {
  uint8_t value = 0;
  if (!ReadRegister(device, reg::Status, &value)) return 0;
  *out = (value & mask) ? 1 : 0;
  return 1;
}

}  // namespace

int IsMotorBusy(Device& device, int* out) {
  return ReadStatusBit(device, status::MotorBusy, out);
}

int IsAtHome(Device& device, int* out) {
  return ReadStatusBit(device, status::AtHome, out);
}

int IsLampOn(Device& device, int* out) {
  uint8_t lamp = 0;
  if (!ReadRegister(device, reg::Lamp, &lamp)) return 0;
  // The status bit describes the other lamp when that one is selected.
  if (lamp & (1u << reg::LampSelect.firstBit)) {
    *out = 0;
    return 1;
  }
  return ReadStatusBit(device, status::LampOn, out);
}

int SetLamp(Device& device, int on) {
  if (on != 1) return WriteRegisterField(device, reg::LampPower, 0);
  // Selects our lamp, then clears the power bit before setting it so the
  // lamp restarts.
  if (!WriteRegisterField(device, reg::LampSelect, 0)) return 0;
  if (!WriteRegisterField(device, reg::LampPower, 0)) return 0;
  return WriteRegisterField(device, reg::LampPower, 1);
}

int WaitMotorIdle(Device& device) {
  const uint64_t startMs = platform::NowMs();
  for (;;) {
    uint8_t value = 0;
    if (!ReadRegister(device, reg::Status, &value)) return 0;
    if ((value & status::MotorBusy) == 0) return 1;
    if (platform::NowMs() - startMs >= kMotorIdleLimitMs) return 0;
  }
}

}  // namespace kvr
