// The controller's storage as the device sees it: both register banks, the
// analogue front end's register file, the auxiliary setting bytes and the
// controller memory (gamma tables, motor step tables, shading regions), with
// the decoding of the register fields the rest of the model acts on.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kvrsim {

// Register indexes and bits the device gives a meaning to.
namespace reg {
inline constexpr uint16_t kPassControl = 0x001;  // bit 0 pass enable, bit 5 shading on
inline constexpr uint8_t kPassEnableBit = 0x01;
inline constexpr uint8_t kShadingBit = 0x20;
inline constexpr uint16_t kMotion = 0x002;  // bit 2 toward home, 3 fast feed, 4 moving pass
inline constexpr uint8_t kTowardHomeBit = 0x04;
inline constexpr uint8_t kFastFeedBit = 0x08;
inline constexpr uint8_t kMovingPassBit = 0x10;
inline constexpr uint16_t kLamp = 0x003;  // bit 4 power, bit 5 selects the other lamp
inline constexpr uint8_t kLampPowerBit = 0x10;
inline constexpr uint8_t kLampSelectBit = 0x20;
inline constexpr uint16_t kFormat = 0x004;       // bits 4..7 output format code
inline constexpr uint16_t kSensorMode = 0x005;   // bits 6..7: 1 = 1200 dpi, 2 = 2400 dpi
inline constexpr uint16_t kTimingMode = 0x006;   // bit 3 gain unity 16384, bits 5..7 timing
inline constexpr uint16_t kClock = 0x00B;        // bits 5..7 main clock code
inline constexpr uint16_t kPlanes = 0x00C;       // bits 0..3 planes - 1
inline constexpr uint16_t kStart = 0x00F;        // 0xFF starts a pass or a move
inline constexpr uint16_t kTimerDivider = 0x014; // bit 0: divider 16
inline constexpr uint16_t kStepDivider = 0x01C;  // bits 0..2 prescaler code
inline constexpr uint16_t kLineRepeat = 0x01D;   // bits 0..4 extra line periods
inline constexpr uint16_t kExposureCount = 0x025;  // 24 bits: exposures of the pass
inline constexpr uint16_t kResolution = 0x02C;     // 16 bits
inline constexpr uint16_t kStepType16 = 0x037;     // bit 5: code 3 means 16 microsteps
inline constexpr uint16_t kFeedCount = 0x03D;      // 20 bits in 0x3D bits 0..3, 0x3E, 0x3F
inline constexpr uint16_t kAfeSelect = 0x051;
inline constexpr uint16_t kAfeHigh = 0x05D;
inline constexpr uint16_t kAfeLow = 0x05E;  // a write latches (high << 8 | low)
inline constexpr uint16_t kExposureMode = 0x060;  // bit 2: grey, three on-times in one line
inline constexpr uint16_t kLinePeriod = 0x07D;    // 24 bits, timer counts
inline constexpr uint16_t kPixelOrigin = 0x080;   // 16 bits
inline constexpr uint16_t kWindowStart = 0x082;   // 24 bits
inline constexpr uint16_t kWindowEnd = 0x085;     // 24 bits
inline constexpr uint16_t kOnTime = 0x08A;        // 24-bit on-times at 0x8A, 0x8D, 0x90
inline constexpr uint16_t kStepTypes = 0x0A0;     // bits 0..2 primary, 3..5 secondary
inline constexpr uint16_t kStartMicrosteps = 0x0A2;  // 16 bits
inline constexpr uint16_t kPrimaryLength = 0x0A4;    // 16 bits, table at 0x10000000
inline constexpr uint16_t kPrimaryEndLength = 0x0AC; // 16 bits, table at 0x10008000
inline constexpr uint16_t kSecondaryLength = 0x0AE;  // 16 bits, table at 0x1000C000
inline constexpr uint16_t kSecondaryEndLength = 0x0B0;  // 16 bits, table at 0x10010000
inline constexpr uint16_t kShadingRegion = 0x0D0;  // 0xD0..0xD2: region start, 8 KiB units
inline constexpr uint16_t kStatus = 0x101;
inline constexpr uint16_t kBufferedCount = 0x102;  // 4 bytes, MSB first
}  // namespace reg

// Controller memory map.
namespace mem {
inline constexpr uint32_t kGammaBase = 0x01000000;  // 3 x 256 u16 LE
inline constexpr uint32_t kGammaBytes = 3 * 512;
inline constexpr uint32_t kDramBase = 0x10000000;   // motor tables, shading, image buffer
inline constexpr uint32_t kDramBytes = 32u << 20;
inline constexpr uint32_t kPrimaryTable = 0x10000000;
inline constexpr uint32_t kPrimaryEndTable = 0x10008000;
inline constexpr uint32_t kSecondaryTable = 0x1000C000;
inline constexpr uint32_t kSecondaryEndTable = 0x10010000;
inline constexpr uint32_t kStepTableMaxEntries = 8192;
inline constexpr uint32_t kShadingUnitBytes = 0x2000;
inline constexpr uint32_t kImageFifo = 0x10000000;  // address of image read headers
}  // namespace mem

class ControllerState {
 public:
  ControllerState();

  uint8_t Reg(uint16_t index) const { return registers_[index & 0x1FF]; }
  void SetReg(uint16_t index, uint8_t value) { registers_[index & 0x1FF] = value; }
  bool Bit(uint16_t index, uint8_t mask) const { return (Reg(index) & mask) != 0; }
  // Multi-byte fields, most significant byte at the lower index.
  uint32_t Field16(uint16_t index) const;
  uint32_t Field24(uint16_t index) const;
  uint32_t FeedCount() const;  // the 20-bit count of 0x3D..0x3F

  uint16_t Afe(uint8_t number) const { return afe_[number]; }
  // The latch of register 0x5E: the AFE register selected by 0x51 takes
  // (0x5D << 8 | 0x5E).
  void LatchAfe();

  uint8_t Aux(uint8_t setting) const { return aux_[setting]; }
  void SetAux(uint8_t setting, uint8_t value) { aux_[setting] = value; }

  // Memory: the gamma area and the 32 MiB DRAM window.
  static bool MemoryRangeValid(uint32_t address, uint32_t count);
  void WriteMemory(uint32_t address, const uint8_t* data, uint32_t count);
  void ReadMemory(uint32_t address, uint8_t* out, uint32_t count) const;
  uint16_t MemoryWord(uint32_t address) const;  // little-endian

  // Decoded timing.
  double TimerTickUs() const;         // microseconds per timer count
  uint32_t StepDivider() const;       // prescaler 1..32 of step-table entries
  uint32_t PrimaryMicrosteps() const;   // microsteps per full step of the scan table
  uint32_t SecondaryMicrosteps() const; // microsteps per full step of the move table
  bool LampLit() const;
  uint32_t SensorDpi() const;  // 1200 or 2400 (0: not programmed)

  // A step table (entries in counts of the prescaled timer) of `length`
  // entries at `address`, at most kStepTableMaxEntries.
  std::vector<uint16_t> StepTable(uint32_t address, uint32_t length) const;
  // The same table as microstep durations in microseconds (entry x prescaler
  // x timer tick; a zero entry counts as one), optionally last entry first.
  std::vector<double> StepTableUs(uint32_t address, uint32_t length, bool reversed) const;

 private:
  uint32_t Microsteps(uint32_t code) const;  // one decoding for both step-type fields

  std::array<uint8_t, 512> registers_{};
  std::array<uint16_t, 256> afe_{};
  std::array<uint8_t, 256> aux_{};
  std::vector<uint8_t> gamma_;
  std::vector<uint8_t> dram_;  // grows to the highest address written
};

}  // namespace kvrsim
