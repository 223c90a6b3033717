#include "device/ControllerInit.h"

#include "platform/Failure.h"

#include "device/ModelProfile.h"
#include "device/RegisterProtocol.h"
#include "device/UsbScanDevice.h"

namespace kvr {

ControllerRuntimeValues ControllerRuntime;

namespace {

// Codes of the known clock frequencies: register 0x0B bits 5..7 for the
// main clock and the auxiliary setting byte of either clock.
struct ClockCode {
  int32_t mhz;
  uint8_t register0BCode;
  uint8_t auxCode;
};

constexpr ClockCode kClockCodes[] = {
    {24, 0, 0x0A}, {30, 1, 0x0B}, {40, 2, 0x0C}, {48, 3, 0x0D}, {60, 4, 0x0E}, {80, 5, 0x0F},
};

const ClockCode* CodeForClock(int32_t mhz) {
  for (const ClockCode& code : kClockCodes)
    if (code.mhz == mhz) return &code;
  return nullptr;
}

// Register 0x06 bits 5..7 for a timing divider.
uint8_t TimingDividerCode(int32_t divider) {
  switch (divider) {
    case 8: return 2;
    case 12: return 0;
    case 16: return 7;
    default: return 6;
  }
}

constexpr uint16_t kClockRegister = 0x0B;
constexpr uint8_t kAuxMainClock = 0x10;
constexpr uint8_t kAuxSecondClock = 0x13;
constexpr uint32_t kGammaTableAddress = 0x01000000;
constexpr uint32_t kGammaTableBytes = 512;
constexpr uint32_t kShadingFirstRegion = 10;  // 8 KiB units into the memory window

int WriteAfeImage() {
  for (const AfeSetting& setting : Profile.initialAfeRegisters)
    if (!WriteAfeRegister(setting.number, setting.value)) return 0;
  return 1;
}

// Register 0x08 bits 7 and 1 by the profile's selection; other values leave them.
int WriteRegister08Select() {
  switch (Profile.register08Select) {
    case 1: return WriteRegisterBits(0x08, 7, 1, 0) && WriteRegisterBits(0x08, 1, 1, 0);
    case 2: return WriteRegisterBits(0x08, 7, 1, 1) && WriteRegisterBits(0x08, 1, 1, 0);
    case 3: return WriteRegisterBits(0x08, 7, 1, 0) && WriteRegisterBits(0x08, 1, 1, 1);
    default: return 1;
  }
}

}  // namespace

int OpenScanner() {
  Profile.sensorResolution = 1200;
  Profile.scanStepMode = 2;
  StepRun step("_Open");
  if (!step(Step::OpenDevice, [] { return OpenDevice(ScannerVendorId, ScannerProductId); }))
    return 0;
  // The device stays open whatever the initialisation gives; _Close closes it.
  return step(Step::InitController, [] { return InitController(); }) ? 1 : 0;
}

// Host thread. The first failed tested step ends it; the untested writes
// (0x0D, 0x08 bit 6, the shading starts, the closing bits) cannot.
int InitController() {
  const ModelProfile& p = Profile;
  // Register and front-end images.
  if (!WriteRegisters(p.initialRegisters.data(), p.initialRegisters.size())) return 0;
  if (!WriteAfeImage()) return 0;
  // Image buffer size bits, buffer multiplier, then both clocks.
  if (!WriteRegisterBits(kClockRegister, 0, 3, p.register0BLowBits)) return 0;
  if (!WriteRegister08Select()) return 0;
  if (!SetClock(p.mainClockMhz)) return 0;
  const ClockCode* auxClock = CodeForClock(p.auxClockMhz);
  if (auxClock == nullptr || !WriteAuxByte(kAuxSecondClock, auxClock->auxCode)) return 0;
  // Timing divider bits.
  if (!WriteRegisterBits(0x14, 0, 1, p.timingDivider == 16 ? 1 : 0)) return 0;
  if (!WriteRegisterBits(0x06, 5, 3, TimingDividerCode(p.timingDivider))) return 0;
  WriteRegister(0x0D, 0x02);
  WriteRegisterBits(0x08, 6, 1, 1);

  ControllerRuntime.ActiveSensorResolution = p.sensorResolution;
  ControllerRuntime.ShadingGainUnity = p.shadingGainSelect == 8 ? 8192 : 16384;
  if (!SetupShadingLayout()) return 0;
  if (!LoadIdentityGamma()) return 0;

  // Motor control bits left by start-up.
  WriteRegisterBits(0x34, 2, 2, 0);
  WriteRegisterBits(0x34, 5, 2, 0);
  WriteRegisterBits(0x35, 0, 1, 0);
  WriteRegisterBits(0x35, 1, 1, 1);
  return 1;
}

int SetClock(int32_t mainClockMhz) {
  // Clocks without a known code cannot be programmed.
  const ClockCode* code = CodeForClock(mainClockMhz);
  if (code == nullptr) return 0;
  ControllerRuntime.TimerTick =
      static_cast<float>(Profile.timingDivider) / static_cast<float>(mainClockMhz);
  // Keeps the five low bits that the register image and the buffer-size bits set.
  const auto value =
      static_cast<uint8_t>((RegisterShadow[kClockRegister] & 0x1F) | (code->register0BCode << 5));
  if (!WriteRegister(kClockRegister, value)) return 0;
  return WriteAuxByte(kAuxMainClock, code->auxCode);
}

int SetupShadingLayout() {
  // Single precision, in this order, truncated toward zero.
  const float n = static_cast<float>(ControllerRuntime.ActiveSensorResolution) * 13.0f * 2.0f *
                  256.0f / 252.0f * (1.0f / 1024.0f);
  const int32_t regionUnits = static_cast<int32_t>(n) / 4 + 1;  // 8 KiB units
  ControllerRuntime.ShadingAreaUnits = 12 * regionUnits;
  for (uint32_t i = 0; i < 3; ++i) {
    const auto start = static_cast<uint8_t>(kShadingFirstRegion + i * regionUnits);
    WriteRegister(static_cast<uint16_t>(0xD0 + i), start);
    ControllerRuntime.ShadingAddress[i] = (uint32_t{start} + 0x8000u) * 8192u;
  }
  return 1;
}

int LoadIdentityGamma() {
  // Entry i is (i + 1) * 256, the last one 0xFFFF; little-endian words.
  uint8_t table[kGammaTableBytes];
  for (uint32_t i = 0; i < 256; ++i) {
    const uint16_t entry = i == 255 ? 0xFFFF : static_cast<uint16_t>((i + 1) * 256);
    table[2 * i] = static_cast<uint8_t>(entry);
    table[2 * i + 1] = static_cast<uint8_t>(entry >> 8);
  }
  if (!WriteRegister16(0xC5, 0) || !WriteRegister16(0xC7, 0) || !WriteRegister16(0xC9, 0) ||
      !WriteRegister(0xBD, 0x00) || !WriteRegister(0xBE, 0x07))
    return 0;
  for (uint32_t channel = 0; channel < 3; ++channel)
    if (!WriteControllerMemory(kGammaTableAddress + channel * kGammaTableBytes, table,
                               kGammaTableBytes))
      return 0;
  return 1;
}

}  // namespace kvr
