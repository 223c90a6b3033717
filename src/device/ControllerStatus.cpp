#include "device/ControllerStatus.h"

#include "device/RegisterProtocol.h"
#include "platform/Clock.h"

namespace kvr {

namespace {

constexpr uint16_t kLampRegister = 0x03;
constexpr uint8_t kLampPowerBit = 4;
constexpr uint8_t kLampSelectBit = 5;  // 0: the lamp this library uses
constexpr uint64_t kMotorIdleLimitMs = 60000;

int ReadStatusBit(uint8_t mask, int* out) {
  uint8_t status = 0;
  if (!ReadRegister(kStatusRegister, &status)) return 0;
  *out = (status & mask) ? 1 : 0;
  return 1;
}

}  // namespace

int IsMotorBusy(int* out) { return ReadStatusBit(kStatusMotorBusy, out); }

int IsAtHome(int* out) { return ReadStatusBit(kStatusAtHome, out); }

int IsLampOn(int* out) {
  uint8_t lamp = 0;
  if (!ReadRegister(kLampRegister, &lamp)) return 0;
  // The status bit describes the other lamp when that one is selected.
  if (lamp & (1u << kLampSelectBit)) {
    *out = 0;
    return 1;
  }
  return ReadStatusBit(kStatusLampOn, out);
}

int SetLamp(int on) {
  if (on != 1) return WriteRegisterBits(kLampRegister, kLampPowerBit, 1, 0);
  // Selects our lamp, then clears the power bit before setting it so the
  // lamp restarts.
  if (!WriteRegisterBits(kLampRegister, kLampSelectBit, 1, 0)) return 0;
  if (!WriteRegisterBits(kLampRegister, kLampPowerBit, 1, 0)) return 0;
  return WriteRegisterBits(kLampRegister, kLampPowerBit, 1, 1);
}

int WaitMotorIdle() {
  const uint64_t startMs = platform::NowMs();
  for (;;) {
    uint8_t status = 0;
    if (!ReadRegister(kStatusRegister, &status)) return 0;
    if ((status & kStatusMotorBusy) == 0) return 1;
    if (platform::NowMs() - startMs >= kMotorIdleLimitMs) return 0;
  }
}

}  // namespace kvr
