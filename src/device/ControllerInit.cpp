#include "device/ControllerInit.h"

#include "device/ModelProfile.h"
#include "device/RegisterProtocol.h"
#include "device/UsbScanDevice.h"

namespace kvr {

namespace {

// Codes of the known clock frequencies: the clock code field for the main
// clock and the auxiliary setting byte of either clock.
struct ClockCode {
  int32_t mhz;
  uint8_t fieldCode;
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

// The timing divider field's code for a divider.
uint8_t TimingDividerCode(int32_t divider) {
  switch (divider) {
    case 8: return 2;
    case 12: return 0;
    case 16: return 7;
    default: return 6;
  }
}

constexpr uint32_t kGammaEntries = 256;
constexpr uint32_t kShadingFirstRegion = 10;  // 8 KiB units into the memory window

int WriteAfeImage(Device& device, const ModelProfile& p) {
  for (const AfeSetting& setting : p.initialAfeRegisters)
    if (!WriteAfeRegister(device, setting.number, setting.value)) return 0;
  return 1;
}

// The image buffer multiplier by the profile's selection (1: single, 2:
// double, 3: triple); other values leave it.
int WriteBufferMultiplier(Device& device, const ModelProfile& p) {
  const auto write = [&](uint8_t doubled, uint8_t tripled) {
    return WriteRegisterField(device, reg::BufferDouble, doubled) &&
           WriteRegisterField(device, reg::BufferTriple, tripled);
  };
  switch (p.register08Select) {
    case 1: return write(0, 0);
    case 2: return write(1, 0);
    case 3: return write(0, 1);
    default: return 1;
  }
}

}  // namespace

// Host thread. The first failed tested step ends it; the writes whose result
// is ignored (set-up done, the start-up switch, the shading starts, the
// closing motor bits) cannot.
int InitController(Device& device, int32_t sensorResolution) {
  const ModelProfile& p = *device.profile;
  // Register and front-end images.
  if (!WriteRegisters(device, p.initialRegisters.data(), p.initialRegisters.size())) return 0;
  if (!WriteAfeImage(device, p)) return 0;
  // Image buffer size, buffer multiplier, then both clocks.
  if (!WriteRegisterField(device, reg::BufferSize, p.register0BLowBits)) return 0;
  if (!WriteBufferMultiplier(device, p)) return 0;
  if (!SetClock(device, p.mainClockMhz)) return 0;
  const ClockCode* auxClock = CodeForClock(p.auxClockMhz);
  if (auxClock == nullptr || !WriteAuxByte(device, aux::SecondClock, auxClock->auxCode)) return 0;
  // Timing divider.
  if (!WriteRegisterField(device, reg::TimingDividerSixteen, p.timingDivider == 16 ? 1 : 0))
    return 0;
  if (!WriteRegisterField(device, reg::TimingDivider, TimingDividerCode(p.timingDivider))) return 0;
  WriteRegister(device, reg::SetupDone, reg::StartUpDone);  // result ignored
  WriteRegisterField(device, reg::StartUpSwitch, 1);        // result ignored

  device.controller.ActiveSensorResolution = sensorResolution;
  device.controller.ShadingGainUnity = p.shadingGainSelect == 8 ? 8192 : 16384;
  if (!SetupShadingLayout(device)) return 0;
  if (!LoadIdentityGamma(device)) return 0;

  // Motor control bits left by start-up; results ignored.
  WriteRegisterField(device, reg::StartUpMotor34Low, 0);
  WriteRegisterField(device, reg::StartUpMotor34High, 0);
  WriteRegisterField(device, reg::StartUpMotor35Low, 0);
  WriteRegisterField(device, reg::StartUpMotor35High, 1);
  return 1;
}

int SetClock(Device& device, int32_t mainClockMhz) {
  const ModelProfile& p = *device.profile;
  // Clocks without a known code cannot be programmed.
  const ClockCode* code = CodeForClock(mainClockMhz);
  if (code == nullptr) return 0;
  device.controller.TimerTick =
      static_cast<float>(p.timingDivider) / static_cast<float>(mainClockMhz);
  // One write of the whole register: keeps the five low bits that the
  // register image and the buffer size set.
  const auto value = static_cast<uint8_t>((device.shadow[reg::Clock] & 0x1F) |
                                          (code->fieldCode << reg::ClockCode.firstBit));
  if (!WriteRegister(device, reg::Clock, value)) return 0;
  return WriteAuxByte(device, aux::MainClock, code->auxCode);
}

int SetupShadingLayout(Device& device) {
  // Single precision, in this order, truncated toward zero.
  const float n = static_cast<float>(device.controller.ActiveSensorResolution) * 13.0f * 2.0f *
                  256.0f / 252.0f * (1.0f / 1024.0f);
  const int32_t regionUnits = static_cast<int32_t>(n) / 4 + 1;  // 8 KiB units
  device.controller.ShadingAreaUnits = 12 * regionUnits;
  for (uint32_t i = 0; i < 3; ++i) {
    const auto start = static_cast<uint8_t>(kShadingFirstRegion + i * regionUnits);
    WriteRegister(device, reg::ShadingRegionStart[i], start);  // result ignored
    device.controller.ShadingAddress[i] = (uint32_t{start} + 0x8000u) * 8192u;
  }
  return 1;
}

int LoadIdentityGamma(Device& device) {
  // Entry i is (i + 1) * 256, the last one 0xFFFF.
  uint16_t table[kGammaEntries];
  for (uint32_t i = 0; i < kGammaEntries; ++i)
    table[i] = i == kGammaEntries - 1 ? 0xFFFF : static_cast<uint16_t>((i + 1) * 256);
  return WriteGammaTables(device, table);
}

int WriteGammaTables(Device& device, const uint16_t* entries) {
  // Controller memory holds little-endian words.
  uint8_t bytes[memory::GammaTableBytes];
  for (uint32_t i = 0; i < kGammaEntries; ++i) {
    bytes[2 * i] = static_cast<uint8_t>(entries[i]);
    bytes[2 * i + 1] = static_cast<uint8_t>(entries[i] >> 8);
  }
  for (uint16_t index : reg::GammaCleared)
    if (!WriteRegister16(device, index, 0)) return 0;
  if (!WriteRegister(device, reg::GammaSetupLow, 0x00) ||
      !WriteRegister(device, reg::GammaSetupHigh, 0x07))
    return 0;
  for (uint32_t address : memory::GammaTable)
    if (!WriteControllerMemory(device, address, bytes, memory::GammaTableBytes)) return 0;
  return 1;
}

}  // namespace kvr
