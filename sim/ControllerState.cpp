/*
 * Models a scanner controller's registers and memory and derives motor timing, lamp and sensor
 * settings from them. Register fields are decoded on each call, so a result follows the latest
 * register write. Memory has a gamma area and a DRAM that grows as it is written; both pass
 * through one range check. Step tables are read from that memory as 16-bit words and scaled to
 * microseconds by the clock and divider registers.
 */
#include "ControllerState.h"

#include <algorithm>
#include <cstring>

namespace kvrsim {

namespace {

// Main clock in MHz by register 0x0B bits 5..7.
constexpr std::array<double, 8> kClockMhzByCode = {24, 30, 40, 48, 60, 80, 48, 48};
// Step prescaler by register 0x1C bits 0..2.
constexpr std::array<uint32_t, 8> kStepDividerByCode = {1, 2, 4, 8, 16, 32, 32, 32};
// Microsteps per full step by step-type code, the same for both fields of
// 0xA0: 0 full, 1 half, 2 quarter, 3 eighth steps (16 when 0x37 bit 5 is set).
constexpr std::array<uint32_t, 8> kMicrostepsByCode = {1, 2, 4, 8, 1, 1, 1, 1};

}  // namespace

ControllerState::ControllerState() : gamma_(mem::kGammaBytes) {
  // The gamma area powers up holding identity tables: entry j = (j + 1) * 256.
  for (uint32_t table = 0; table < 3; ++table) {
    for (uint32_t j = 0; j < 256; ++j) {
      // The last entry would be 256 * 256 = 65536, one more than 16 bits hold, so it is capped.
      const uint32_t value = j == 255 ? 0xFFFF : (j + 1) * 256;
      // Low byte first, the order MemoryWord reads; each table takes 512 bytes.
      gamma_[table * 512 + 2 * j] = static_cast<uint8_t>(value & 0xFF);
      gamma_[table * 512 + 2 * j + 1] = static_cast<uint8_t>(value >> 8);
    }
  }
}

// Registers hold the high byte first, the reverse of memory words: 0x12 then 0x34 gives 0x1234.
uint32_t ControllerState::Field16(uint16_t index) const {
  return (uint32_t{Reg(index)} << 8) | Reg(index + 1);
}

uint32_t ControllerState::Field24(uint16_t index) const {
  return (uint32_t{Reg(index)} << 16) | (uint32_t{Reg(index + 1)} << 8) | Reg(index + 2);
}

// Only the low 20 bits count, so 0x123456 reads as 0x23456.
uint32_t ControllerState::FeedCount() const { return Field24(reg::kFeedCount) & 0xFFFFF; }

void ControllerState::LatchAfe() {
  afe_[Reg(reg::kAfeSelect)] =
      static_cast<uint16_t>((uint32_t{Reg(reg::kAfeHigh)} << 8) | Reg(reg::kAfeLow));
}

bool ControllerState::MemoryRangeValid(uint32_t address, uint32_t count) {
  // Summed in 64 bits so that an address near the top cannot wrap round and appear valid. The
  // block must lie wholly within one area.
  const uint64_t end = uint64_t{address} + count;
  if (address >= mem::kGammaBase && end <= uint64_t{mem::kGammaBase} + mem::kGammaBytes) {
    return true;
  }
  return address >= mem::kDramBase && end <= uint64_t{mem::kDramBase} + mem::kDramBytes;
}

void ControllerState::WriteMemory(uint32_t address, const uint8_t* data, uint32_t count) {
  if (count == 0 || !MemoryRangeValid(address, count)) return;
  // The range is already known to be valid, so an address below DRAM must be in the gamma area.
  if (address < mem::kDramBase) {
    std::memcpy(gamma_.data() + (address - mem::kGammaBase), data, count);
    return;
  }
  const size_t offset = address - mem::kDramBase;
  // Grows just far enough for this write, filling any gap with zeros.
  if (dram_.size() < offset + count) dram_.resize(offset + count, 0);
  std::memcpy(dram_.data() + offset, data, count);
}

void ControllerState::ReadMemory(uint32_t address, uint8_t* out, uint32_t count) const {
  // Clearing first makes invalid ranges and DRAM not yet written read as zeros.
  std::memset(out, 0, count);
  if (count == 0 || !MemoryRangeValid(address, count)) return;
  if (address < mem::kDramBase) {
    std::memcpy(out, gamma_.data() + (address - mem::kGammaBase), count);
    return;
  }
  const size_t offset = address - mem::kDramBase;
  // Also keeps the subtraction below from wrapping when the read starts past the stored data.
  if (offset >= dram_.size()) return;
  std::memcpy(out, dram_.data() + offset, std::min<size_t>(count, dram_.size() - offset));
}

uint16_t ControllerState::MemoryWord(uint32_t address) const {
  uint8_t bytes[2];
  ReadMemory(address, bytes, 2);
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

double ControllerState::TimerTickUs() const {
  uint32_t divider = 12;
  // This bit takes precedence over the timing mode.
  if (Bit(reg::kTimerDivider, 0x01)) {
    divider = 16;
  } else if (((Reg(reg::kTimingMode) >> 5) & 7) == 2) {
    divider = 8;
  }
  // Clocks divided by MHz give microseconds: 12 at 48 MHz is 0.25.
  return divider / kClockMhzByCode[(Reg(reg::kClock) >> 5) & 7];
}

uint32_t ControllerState::StepDivider() const {
  return kStepDividerByCode[Reg(reg::kStepDivider) & 7];
}

uint32_t ControllerState::Microsteps(uint32_t code) const {
  // The extra bit affects only code 3, turning eighth steps into sixteenths.
  if (code == 3 && Bit(reg::kStepType16, 0x20)) return 16;
  return kMicrostepsByCode[code & 7];
}

uint32_t ControllerState::PrimaryMicrosteps() const { return Microsteps(Reg(reg::kStepTypes) & 7); }

uint32_t ControllerState::SecondaryMicrosteps() const {
  return Microsteps((Reg(reg::kStepTypes) >> 3) & 7);
}

bool ControllerState::LampLit() const {
  return Bit(reg::kLamp, reg::kLampPowerBit) && !Bit(reg::kLamp, reg::kLampSelectBit);
}

uint32_t ControllerState::SensorDpi() const {
  switch ((Reg(reg::kSensorMode) >> 6) & 3) {
    case 1: return 1200;
    case 2: return 2400;
    default: return 0;
  }
}

std::vector<uint16_t> ControllerState::StepTable(uint32_t address, uint32_t length) const {
  // Limits the allocation and the reads, however large the requested length.
  length = std::min(length, mem::kStepTableMaxEntries);
  std::vector<uint16_t> table(length);
  for (uint32_t i = 0; i < length; ++i) table[i] = MemoryWord(address + 2 * i);
  return table;
}

std::vector<double> ControllerState::StepTableUs(uint32_t address, uint32_t length,
                                                 bool reversed) const {
  const std::vector<uint16_t> table = StepTable(address, length);
  // With a prescaler of 4 and a 0.25 us tick, one count lasts 1 us and an entry of 500 lasts 500
  // us.
  const double unitUs = StepDivider() * TimerTickUs();
  std::vector<double> durations(table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    const uint16_t entry = reversed ? table[table.size() - 1 - i] : table[i];
    // A zero entry, as unwritten memory gives, counts as 1 so that no step takes zero time.
    durations[i] = std::max<uint16_t>(entry, 1) * unitUs;
  }
  return durations;
}

}  // namespace kvrsim
