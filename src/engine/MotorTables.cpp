#include "engine/MotorTables.h"

#include <bit>
#include <cmath>
#include <memory>
#include <new>

#include "device/ControllerInit.h"
#include "device/RegisterProtocol.h"
#include "engine/ScanProgramming.h"

namespace kvr {

MotorTimingValues MotorTiming;

namespace {

constexpr uint16_t kDirectionRegister = 0x02;
constexpr uint8_t kTowardHomeBit = 2;
constexpr uint8_t kFastFeedBit = 3;
constexpr uint8_t kMotorEnableBit = 4;
constexpr uint16_t kStepDividerRegister = 0x1C;
constexpr uint16_t kStepTypeRegister = 0xA0;
constexpr uint16_t kMotorCodeRegister = 0x3B;
constexpr uint16_t kMotorCodeRegister2 = 0x3C;
constexpr uint16_t kFeedCountRegister = 0x3D;  // 24-bit write, 20-bit count
constexpr uint16_t kPrimaryLengthRegisters[3] = {0xA4, 0xAA, 0xAC};
constexpr uint16_t kSecondaryLengthRegisters[2] = {0xAE, 0xB0};
constexpr uint16_t kFeedStepTypeRegister = 0xA2;  // 16-bit pair 0xA2, 0xA3
constexpr uint16_t kMotorPhasePeriodRegister = 0xA6;  // 16-bit pair 0xA6, 0xA7
constexpr uint32_t kCountMask = 0xFFFFF;
constexpr uint8_t kStartMove = 0xFF;

// Register 0x1C bits 0..2 for a step divider.
uint8_t StepDividerCode(uint32_t divider) {
  switch (divider) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    case 16: return 4;
    case 32: return 5;
    default: return 0;
  }
}

uint16_t ShadowPair(uint16_t index) {
  return static_cast<uint16_t>((RegisterShadow[index] << 8) | RegisterShadow[index + 1]);
}

// A float count truncated toward zero; values that no u32 holds (an
// infinite period of a zero speed) saturate instead of being undefined.
uint32_t TruncCounts(float counts) {
  if (!(counts > 0.0f)) return 0;
  if (counts >= 4294967296.0f) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(counts);
}

uint32_t CountsPerMicrostep(float stepsPerSecond, int stepType) {
  return TruncCounts(1000000.0f / stepsPerSecond / ControllerRuntime.TimerTick /
                     static_cast<float>(MotorTiming.StepDivider) / static_cast<float>(stepType));
}

uint32_t PaddedLength(uint32_t length) {
  const auto granule = static_cast<uint32_t>(Profile.motorTableGranule);
  if (granule > 1) length = (length + granule - 1) / granule * granule;
  const auto maximum = static_cast<uint32_t>(Profile.motorTableMaxEntries);
  return length > maximum ? maximum : length;
}

// Curve speeds below the target: the entries of the ramp before the target's own.
uint32_t SpeedsBelow(const MotorCurve& curve, float targetSpeed) {
  uint32_t i = 0;
  while (i < curve.count && targetSpeed > curve.speeds[i]) ++i;
  return i;
}

// Length of the table BuildSecondaryTable makes for this target, computed
// without any device work.
uint32_t TableLength(const MotorCurve& curve, float targetSpeed) {
  return PaddedLength(SpeedsBelow(curve, targetSpeed) + 1);
}

// Step table of one acceleration ramp in a buffer of count + 4 entries.
class StepTable {
 public:
  int Build(const MotorCurve& curve, float targetSpeed, int stepType) {
    entries_.reset(new (std::nothrow) uint16_t[curve.count + 4]);
    if (!entries_) return 0;
    const uint32_t below = SpeedsBelow(curve, targetSpeed);
    for (uint32_t i = 0; i < below; ++i) {
      const uint32_t counts = CountsPerMicrostep(curve.speeds[i], stepType);
      entries_[i] = static_cast<uint16_t>(counts > 0xFFFF ? 0xFFFF : counts);
    }
    // The target's own entry keeps its low 16 bits, unclamped.
    entries_[below] = static_cast<uint16_t>(CountsPerMicrostep(targetSpeed, stepType));
    length_ = below + 1;
    const uint32_t padded = PaddedLength(length_);
    for (uint32_t i = length_; i < padded; ++i) entries_[i] = entries_[length_ - 1];
    length_ = padded;
    return 1;
  }

  uint32_t Length() const { return length_; }
  uint16_t Entry(uint32_t i) const { return entries_[i]; }

  // Controller memory holds little-endian words.
  const uint16_t* LittleEndianEntries() {
    if constexpr (std::endian::native == std::endian::big)
      for (uint32_t i = 0; i < length_; ++i) entries_[i] = static_cast<uint16_t>((entries_[i] << 8) | (entries_[i] >> 8));
    return entries_.get();
  }

 private:
  std::unique_ptr<uint16_t[]> entries_;
  uint32_t length_ = 0;
};

int UploadTable(const uint16_t* entries, uint32_t count, uint32_t address, uint16_t lengthRegister) {
  if (!WriteControllerMemory(address, entries, count * 2)) return 0;
  return WriteRegister16(lengthRegister, static_cast<uint16_t>(count));
}

int UploadSecondaryTable(const uint16_t* entries, uint32_t count) {
  for (int area = 0; area < 2; ++area)
    if (!UploadTable(entries, count, Profile.motorTableAddress[3 + area],
                     kSecondaryLengthRegisters[area]))
      return 0;
  return 1;
}

int WriteDirection(uint8_t direction) {
  return WriteRegisterBits(kDirectionRegister, kTowardHomeBit, 1, direction == kTowardHome ? 1 : 0);
}

// Fast-feed mode, the constant-speed microsteps between the ramps, motor
// enable and the start of the move.
int StartMove(uint32_t constantMicrosteps) {
  if (!WriteRegisterBits(kDirectionRegister, kFastFeedBit, 1, 1)) return 0;
  if (!WriteRegister24(kFeedCountRegister, constantMicrosteps & kCountMask)) return 0;
  if (!WriteRegisterBits(kDirectionRegister, kMotorEnableBit, 1, 1)) return 0;
  return WriteRegister(kStartRegister, kStartMove);
}

// A move needs at least one microstep between its two ramps, and a count
// the 20-bit register holds.
bool FitsMoveCount(int64_t constantMicrosteps) {
  return constantMicrosteps >= 1 && constantMicrosteps <= int64_t{kCountMask};
}

}  // namespace

const MotorCurve& CurveForSpeed(float stepsPerSecond) {
  return stepsPerSecond > kSlowCurveLimit ? Profile.fastMotorCurve : Profile.slowMotorCurve;
}

int ChooseStepDivider(uint32_t stepPeriodCounts) {
  auto divider = static_cast<uint8_t>((stepPeriodCounts >> 16) + 1);
  if (divider > 2) {
    if (divider < 5) divider = 4;
    else if (divider < 9) divider = 8;
    else if (divider < 17) divider = 16;
    else if (divider < 33) divider = 32;
  }
  MotorTiming.StepDivider = divider;
  return WriteRegisterBits(kStepDividerRegister, 0, 3, StepDividerCode(divider));
}

int SetStepDivider(uint8_t divider) {
  MotorTiming.StepDivider = divider;
  return WriteRegisterBits(kStepDividerRegister, 0, 3, StepDividerCode(divider));
}

int SetPrimaryStepType(int stepType) {
  WriteRegisterBits(0x38, 5, 1, 1);
  if (stepType == 1 || stepType == 2 || stepType == 4 || stepType == 8)
    WriteRegisterBits(0x37, 5, 1, 0);
  else if (stepType == 16)
    WriteRegisterBits(0x37, 5, 1, 1);
  uint8_t code = 1;
  switch (stepType) {
    case 1: code = 0; break;
    case 2: code = 1; break;
    case 4: code = 2; break;
    case 8:
    case 16: code = 3; break;
    default: break;
  }
  MotorTiming.PrimaryStepType = stepType;
  return WriteRegisterBits(kStepTypeRegister, 0, 3, code);
}

int SetSecondaryStepType(int stepType) {
  WriteRegisterBits(0x38, 5, 1, 1);
  if (stepType == 2) {
    WriteRegisterBits(0x37, 5, 1, 0);
    WriteRegisterBits(0x37, 5, 1, 0);
  } else if (stepType == 1 || stepType == 4 || stepType == 8) {
    WriteRegisterBits(0x37, 5, 1, 0);
  } else if (stepType == 16) {
    WriteRegisterBits(0x37, 5, 1, 1);
  }
  uint8_t code = 1;
  switch (stepType) {
    case 1: code = 0; break;
    case 2:
    case 4: code = 2; break;
    case 8:
    case 16: code = 3; break;
    default: break;
  }
  MotorTiming.SecondaryStepType = stepType;
  return WriteRegisterBits(kStepTypeRegister, 3, 3, code);
}

int BuildPrimaryTable(const MotorCurve& curve, float targetSpeed, int stepType, uint32_t* length) {
  if (curve.count == 0 || targetSpeed > curve.speeds[curve.count - 1]) return 0;
  if (!SetPrimaryStepType(stepType)) return 0;
  if (!WriteRegister(kMotorCodeRegister, 0)) return 0;
  if (!WriteRegister(kMotorCodeRegister2, 0)) return 0;

  StepTable table;
  if (!table.Build(curve, targetSpeed, stepType)) return 0;
  const uint32_t n = table.Length();
  uint32_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += table.Entry(i);
  MotorTiming.RampTicks = sum * MotorTiming.StepDivider;
  MotorTiming.LastStepTicks = uint32_t{table.Entry(n - 1)} * MotorTiming.StepDivider;

  if (!UploadPrimaryTable(table.LittleEndianEntries(), n)) return 0;
  *length = n;
  return 1;
}

int BuildSecondaryTable(const MotorCurve& curve, float targetSpeed, int stepType, int motorCode,
                        uint32_t* length) {
  if (!SetSecondaryStepType(stepType)) return 0;
  uint8_t codes = RegisterShadow[kMotorCodeRegister];
  if (motorCode != -1) {
    const auto c = static_cast<uint8_t>(motorCode & 3);
    codes = static_cast<uint8_t>((c << 6) | (c << 4) | (codes & 0x0F));
  }
  if (!WriteRegister(kMotorCodeRegister, codes)) return 0;
  WriteRegister(kMotorCodeRegister, 0);
  if (!WriteRegister(kMotorCodeRegister2, 0)) return 0;

  StepTable table;
  if (!table.Build(curve, targetSpeed, stepType)) return 0;
  const uint32_t n = table.Length();
  if (!UploadSecondaryTable(table.LittleEndianEntries(), n)) return 0;
  *length = n;
  return 1;
}

int UploadPrimaryTable(const uint16_t* entries, uint32_t count) {
  for (int area = 0; area < 3; ++area)
    if (!UploadTable(entries, count, Profile.motorTableAddress[area],
                     kPrimaryLengthRegisters[area]))
      return 0;
  return 1;
}

int ProgramFeed(int32_t fullSteps) {
  const int primaryType = MotorTiming.PrimaryStepType;
  const int secondaryType = MotorTiming.SecondaryStepType;
  // Without step types there is nothing to divide the table lengths by.
  if (primaryType == 0 || secondaryType == 0) return 0;
  if (!WriteRegister16(kFeedStepTypeRegister, static_cast<uint8_t>(primaryType))) return 0;

  const auto a = static_cast<uint16_t>(int32_t{ShadowPair(kPrimaryLengthRegisters[0])} / primaryType);
  const auto b =
      static_cast<uint16_t>(int32_t{ShadowPair(kSecondaryLengthRegisters[0])} / secondaryType);
  const auto c = static_cast<uint16_t>(int32_t{ShadowPair(kFeedStepTypeRegister)} / primaryType);
  const int64_t fastSteps = int64_t{fullSteps} - 2 * b - c - a;
  const bool fastFeed = fastSteps > 0;
  int64_t count = 0;
  if (fastFeed) {
    count = fastSteps * secondaryType;
  } else {
    const int64_t scanSteps = int64_t{fullSteps} - a;
    count = (scanSteps > 0 ? scanSteps : 0) * primaryType;
  }
  if (!WriteRegister24(kFeedCountRegister, static_cast<uint32_t>(count) & kCountMask)) return 0;
  return WriteRegisterBits(kDirectionRegister, kFastFeedBit, 1, fastFeed ? 1 : 0);
}

int ProgramMotorPhase() {
  const uint32_t k = (RegisterShadow[0x0C] & 0x0F) + 1u;
  const uint32_t linePeriodTicks = ScanRuntime.LinePeriodCount * k;
  // No line period programmed: no phase to take the remainder of.
  if (linePeriodTicks == 0) return 0;
  uint32_t feedSteps = 0;
  if (RegisterShadow[kDirectionRegister] & (1u << kFastFeedBit))
    feedSteps = ShadowPair(kFeedStepTypeRegister);
  else
    feedSteps = (uint32_t{RegisterShadow[0x3D] & 0x0Fu} << 16) |
                (uint32_t{RegisterShadow[0x3E]} << 8) | RegisterShadow[0x3F];
  const uint32_t period = ShadowPair(kMotorPhasePeriodRegister);
  const uint32_t ramp = MotorTiming.RampTicks;
  const uint32_t last = MotorTiming.LastStepTicks;
  if (!WriteRegister24(0xB2, (ramp + last * (period - 1)) % linePeriodTicks)) return 0;
  return WriteRegister24(0xB5, (ramp + last * (feedSteps - 1)) % linePeriodTicks);
}

int WriteFieldQuad(uint16_t reg, int f6, int f4, int f2, int f0) {
  uint8_t value = RegisterShadow[reg & 0x1FF];
  const int fields[4] = {f0, f2, f4, f6};
  for (int i = 0; i < 4; ++i) {
    if (fields[i] == -1) continue;
    const int shift = 2 * i;
    value = static_cast<uint8_t>((value & ~(3u << shift)) | ((fields[i] & 3u) << shift));
  }
  return WriteRegister(reg, value);
}

int MoveCarriage(float stepsPerSecond, int32_t fullSteps, uint8_t direction) {
  const MotorCurve& curve = CurveForSpeed(stepsPerSecond);
  // A move shorter than its ramps would write a wrapped count: refused
  // before anything is written.
  const int64_t constantMicrosteps =
      (int64_t{fullSteps} - TableLength(curve, stepsPerSecond)) * 2;
  if (!FitsMoveCount(constantMicrosteps)) return 0;

  if (!SetStepDivider(1)) return 0;
  if (!WriteDirection(direction)) return 0;
  uint32_t n = 0;
  if (!BuildSecondaryTable(curve, stepsPerSecond, 2, 1, &n)) return 0;
  return StartMove(static_cast<uint32_t>((int64_t{fullSteps} - n) * 2));
}

int MoveCarriageStepped(float stepsPerSecond, int32_t fullSteps, uint8_t direction,
                        int stepType) {
  const MotorCurve& curve = CurveForSpeed(stepsPerSecond);
  if (fullSteps < 1 || stepType < 1) return 0;
  const int64_t totalMicrosteps = int64_t{fullSteps} * stepType;
  // When the two ramps do not fit, the move runs at the speed reached
  // halfway; if even that does not fit, the move is refused before
  // anything is written.
  float speed = stepsPerSecond;
  bool reduced = false;
  if (totalMicrosteps - 2 * int64_t{TableLength(curve, speed)} < 1) {
    const uint64_t halfway = static_cast<uint64_t>(totalMicrosteps - stepType) / 2;
    if (halfway >= curve.count) return 0;
    speed = curve.speeds[halfway];
    reduced = true;
  }
  if (!FitsMoveCount(totalMicrosteps - 2 * int64_t{TableLength(curve, speed)})) return 0;

  WriteRegisterBits(0x38, 4, 1, 1);
  WriteRegisterBits(0x37, 4, 1, 1);
  if (!SetStepDivider(1)) return 0;
  if (!WriteDirection(direction)) return 0;
  uint32_t n = 0;
  if (!BuildSecondaryTable(curve, stepsPerSecond, stepType, 2, &n)) return 0;
  if (reduced && !BuildSecondaryTable(curve, speed, stepType, 2, &n)) return 0;
  return StartMove(static_cast<uint32_t>(totalMicrosteps - 2 * int64_t{n}));
}

}  // namespace kvr
