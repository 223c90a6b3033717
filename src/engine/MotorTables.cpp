/*
 * Turns motor speeds into step tables, the lists of timer counts that ramp the motor up, and
 * programs feeds and carriage moves around them. A table is computed in host memory from an
 * acceleration curve, padded, copied to several areas of controller memory and its length written
 * to registers. The functions share device.motor, which holds the divider, step types and ramp
 * times, and the register shadow, from which later steps read back the table lengths and feed
 * count. The order therefore matters: step divider first, then the tables, then ProgramFeed, then
 * ProgramMotorPhase. The carriage moves run their own sequence and need only the secondary table.
 * A result of 0 stops a sequence where it stands, and registers already written keep their new
 * values.
 */
#include "engine/MotorTables.h"

#include <bit>
#include <cmath>
#include <memory>
#include <new>

#include "device/ControllerInit.h"
#include "device/RegisterProtocol.h"
#include "engine/Counts.h"
#include "engine/ScanProgramming.h"

namespace kvr {

namespace {

// The step divider field's code for a divider.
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

// One full step lasts 1000000 / speed microseconds; dividing by the timer tick, the step divider
// and the microsteps per step gives the count of one table entry. At 1000 steps/s, a tick of 0.5,
// divider 1 and half steps that is 1000 / 0.5 / 1 / 2 = 1000. The divider comes from device.motor,
// so it has to be set before a table is built.
uint32_t CountsPerMicrostep(const Device& device, float stepsPerSecond, int stepType) {
  return TruncToU32(1000000.0f / stepsPerSecond / device.controller.TimerTick /
                    static_cast<float>(device.motor.StepDivider) / static_cast<float>(stepType));
}

// One step-type setter for both tables: they differ only in the code of half
// steps and in the secondary table writing its sixteenth-step switch twice
// for them. The switches' results are ignored; the code's is the result.
int SetStepType(Device& device, RegisterField field, int& stored, int stepType,
                uint8_t halfStepCode, int halfStepSwitchWrites) {
  WriteRegisterField(device, reg::StepTypeEnable, 1);
  if (stepType == 16) {
    WriteRegisterField(device, reg::SixteenthSteps, 1);
  } else if (stepType == 1 || stepType == 2 || stepType == 4 || stepType == 8) {
    const int writes = stepType == 2 ? halfStepSwitchWrites : 1;
    for (int i = 0; i < writes; ++i) WriteRegisterField(device, reg::SixteenthSteps, 0);
  }
  // Eighth and sixteenth steps share code 3, and only the sixteenth-step switch written above
  // tells them apart. An unlisted step type leaves that switch as it was and gets code 1.
  uint8_t code = 1;
  switch (stepType) {
    case 1: code = 0; break;
    case 2: code = halfStepCode; break;
    case 4: code = 2; break;
    case 8:
    case 16: code = 3; break;
    default: break;
  }
  // Stored before the write, so device.motor holds the new type even when the register write
  // fails.
  stored = stepType;
  return WriteRegisterField(device, field, code);
}

// Rounds up to a multiple of the granule, then applies the maximum: with a granule of 4, 13
// entries become (13 + 3) / 4 * 4 = 16. A granule of 0 or 1 leaves the length alone.
uint32_t PaddedLength(const ModelProfile& profile, uint32_t length) {
  const auto granule = static_cast<uint32_t>(profile.motorTableGranule);
  if (granule > 1) length = (length + granule - 1) / granule * granule;
  const auto maximum = static_cast<uint32_t>(profile.motorTableMaxEntries);
  return length > maximum ? maximum : length;
}

// Curve speeds below the target: the entries of the ramp before the target's own.
uint32_t SpeedsBelow(const MotorCurve& curve, float targetSpeed) {
  // The scan stops at the first speed not below the target, so the curve has to be in ascending
  // order. For speeds 100, 200, 300 a target of 200 gives 1, and a target above them all gives the
  // whole count.
  uint32_t i = 0;
  while (i < curve.count && targetSpeed > curve.speeds[i]) ++i;
  return i;
}

// Length of the table BuildSecondaryTable makes for this target, computed
// without any device work.
uint32_t TableLength(const ModelProfile& profile, const MotorCurve& curve, float targetSpeed) {
  // The + 1 is the target's own entry. This has to stay in step with StepTable::Build, because the
  // moves check their length with it before they write anything.
  return PaddedLength(profile, SpeedsBelow(curve, targetSpeed) + 1);
}

// Step table of one acceleration ramp in a buffer of count + 4 entries.
class StepTable {
 public:
  int Build(const Device& device, const MotorCurve& curve, float targetSpeed, int stepType) {
    entries_.reset(new (std::nothrow) uint16_t[curve.count + 4]);
    if (!entries_) return 0;
    const uint32_t below = SpeedsBelow(curve, targetSpeed);
    for (uint32_t i = 0; i < below; ++i) {
      const uint32_t counts = CountsPerMicrostep(device, curve.speeds[i], stepType);
      // Slow speeds at the foot of the ramp can need more counts than a 16-bit entry holds; they
      // are pinned to the longest period instead of wrapping to a short one.
      entries_[i] = static_cast<uint16_t>(counts > 0xFFFF ? 0xFFFF : counts);
    }
    // The target's own entry keeps its low 16 bits, unclamped.
    entries_[below] = static_cast<uint16_t>(CountsPerMicrostep(device, targetSpeed, stepType));
    length_ = below + 1;
    const uint32_t padded = PaddedLength(*device.profile, length_);
    // Padding repeats the target's entry, so the motor simply runs on at the target speed. With
    // speeds 100, 200, 300, a target of 250 and a granule of 4, the entries stand for 100, 200,
    // 250, 250.
    for (uint32_t i = length_; i < padded; ++i) entries_[i] = entries_[length_ - 1];
    length_ = padded;
    return 1;
  }

  uint32_t Length() const { return length_; }
  uint16_t Entry(uint32_t i) const { return entries_[i]; }

  // Controller memory holds little-endian words.
  const uint16_t* LittleEndianEntries() {
    // The swap is done in place: on a big-endian host, Entry must be read before this call, and a
    // second call would swap the words back.
    if constexpr (std::endian::native == std::endian::big)
      for (uint32_t i = 0; i < length_; ++i) entries_[i] = static_cast<uint16_t>((entries_[i] << 8) | (entries_[i] >> 8));
    return entries_.get();
  }

 private:
  std::unique_ptr<uint16_t[]> entries_;
  // Entries in use after padding, not the size of the buffer.
  uint32_t length_ = 0;
};

int UploadTable(Device& device, const uint16_t* entries, uint32_t count, uint32_t address,
                uint16_t lengthRegister) {
  // The count is in 16-bit entries and the memory write takes bytes, hence the doubling. The
  // length register changes only after the table itself has been written.
  if (!WriteControllerMemory(device, address, entries, count * 2)) return 0;
  return WriteRegister16(device, lengthRegister, static_cast<uint16_t>(count));
}

// The secondary table goes to address slots 3 and 4 of the profile; slots 0 to 2 belong to the
// primary table.
int UploadSecondaryTable(Device& device, const uint16_t* entries, uint32_t count) {
  for (int area = 0; area < 2; ++area)
    if (!UploadTable(device, entries, count, device.profile->motorTableAddress[3 + area],
                     reg::SecondaryLength[area]))
      return 0;
  return 1;
}

int WriteDirection(Device& device, uint8_t direction) {
  return WriteRegisterField(device, reg::TowardHome, direction == kTowardHome ? 1 : 0);
}

// Fast-feed mode, the constant-speed microsteps between the ramps, motor
// enable and the start of the move.
int StartMove(Device& device, uint32_t constantMicrosteps) {
  // The start register comes last, so the motor cannot set off before mode, count and enable are
  // in place. Callers check the count with FitsMoveCount first, which is why the mask does not cut
  // it.
  if (!WriteRegisterField(device, reg::FastFeed, 1)) return 0;
  if (!WriteRegister24(device, reg::FeedCount, constantMicrosteps & reg::FeedCountMask)) return 0;
  if (!WriteRegisterField(device, reg::MotorEnable, 1)) return 0;
  return WriteRegister(device, reg::Start, reg::StartValue);
}

// A move needs at least one microstep between its two ramps, and a count
// the 20-bit register holds.
bool FitsMoveCount(int64_t constantMicrosteps) {
  return constantMicrosteps >= 1 && constantMicrosteps <= int64_t{reg::FeedCountMask};
}

}  // namespace

const MotorCurve& CurveForSpeed(const ModelProfile& profile, float stepsPerSecond) {
  // A speed exactly at the limit still takes the slow curve.
  return stepsPerSecond > kSlowCurveLimit ? profile.fastMotorCurve : profile.slowMotorCurve;
}

int ChooseStepDivider(Device& device, uint32_t stepPeriodCounts) {
  // The smallest divider that brings the period under 65536 counts, so that it fits a 16-bit
  // entry. A period of 150000 gives 2 + 1 = 3, raised below to 4, and 150000 / 4 = 37500 fits.
  uint32_t divider = (stepPeriodCounts >> 16) + 1;
  // A period of 255 x 65536 counts or more has no 8-bit divider: wrapped,
  // it would become a small one (or 0) and step the motor far too fast.
  if (divider > 0xFF) return 0;
  if (divider > 2) {
    if (divider < 5) divider = 4;
    else if (divider < 9) divider = 8;
    else if (divider < 17) divider = 16;
    else if (divider < 33) divider = 32;
  }
  return SetStepDivider(device, static_cast<uint8_t>(divider));
}

int SetStepDivider(Device& device, uint8_t divider) {
  // CountsPerMicrostep divides by this value, so tables built under an earlier divider no longer
  // match once it changes.
  device.motor.StepDivider = divider;
  return WriteRegisterField(device, reg::StepDivider, StepDividerCode(divider));
}

int SetPrimaryStepType(Device& device, int stepType) {
  return SetStepType(device, reg::PrimaryStepType, device.motor.PrimaryStepType, stepType, 1, 1);
}

int SetSecondaryStepType(Device& device, int stepType) {
  return SetStepType(device, reg::SecondaryStepType, device.motor.SecondaryStepType, stepType, 2,
                     2);
}

int BuildPrimaryTable(Device& device, const MotorCurve& curve, float targetSpeed, int stepType,
                      uint32_t* length) {
  // An empty curve or a target above its top speed is refused before any register is written.
  if (curve.count == 0 || targetSpeed > curve.speeds[curve.count - 1]) return 0;
  if (!SetPrimaryStepType(device, stepType)) return 0;
  if (!WriteRegister(device, reg::MotorCodes, 0)) return 0;
  if (!WriteRegister(device, reg::MotorCodes2, 0)) return 0;

  StepTable table;
  if (!table.Build(device, curve, targetSpeed, stepType)) return 0;
  const uint32_t n = table.Length();
  uint32_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += table.Entry(i);
  // Entries were divided by the step divider, so multiplying by it gives back undivided timer
  // ticks. Entries 400, 300, 200, 200 with divider 2 give a ramp of 1100 * 2 = 2200 ticks and a
  // last step of 400. ProgramMotorPhase works from these two values.
  device.motor.RampTicks = sum * device.motor.StepDivider;
  device.motor.LastStepTicks = uint32_t{table.Entry(n - 1)} * device.motor.StepDivider;

  if (!UploadPrimaryTable(device, table.LittleEndianEntries(), n)) return 0;
  *length = n;
  return 1;
}

// Unlike the primary builder, this one has no top-speed check: a target above the curve follows
// directly after the curve's last entry. It also leaves RampTicks and LastStepTicks alone, so the
// phases keep describing the primary ramp.
int BuildSecondaryTable(Device& device, const MotorCurve& curve, float targetSpeed, int stepType,
                        int motorCode, uint32_t* length) {
  if (!SetSecondaryStepType(device, stepType)) return 0;
  uint8_t codes = device.shadow[reg::MotorCodes];
  // A motor code of -1 keeps the shadowed codes. Any other value goes into both upper two-bit
  // fields and leaves the low half alone: code 2 over 0x05 gives 0xA5.
  if (motorCode != -1) {
    const auto c = static_cast<uint8_t>(motorCode & 3);
    codes = static_cast<uint8_t>((c << 6) | (c << 4) | (codes & 0x0F));
  }
  if (!WriteRegister(device, reg::MotorCodes, codes)) return 0;
  WriteRegister(device, reg::MotorCodes, 0);  // result ignored
  if (!WriteRegister(device, reg::MotorCodes2, 0)) return 0;

  StepTable table;
  if (!table.Build(device, curve, targetSpeed, stepType)) return 0;
  const uint32_t n = table.Length();
  if (!UploadSecondaryTable(device, table.LittleEndianEntries(), n)) return 0;
  *length = n;
  return 1;
}

int UploadPrimaryTable(Device& device, const uint16_t* entries, uint32_t count) {
  for (int area = 0; area < 3; ++area)
    if (!UploadTable(device, entries, count, device.profile->motorTableAddress[area],
                     reg::PrimaryLength[area]))
      return 0;
  return 1;
}

// Splits a feed into ramps and constant-speed steps. It reads the table lengths from the shadow,
// so both tables must have been uploaded first.
int ProgramFeed(Device& device, int32_t fullSteps) {
  const int primaryType = device.motor.PrimaryStepType;
  const int secondaryType = device.motor.SecondaryStepType;
  // Without step types there is nothing to divide the table lengths by.
  if (primaryType == 0 || secondaryType == 0) return 0;
  if (!WriteRegister16(device, reg::FeedStepType, static_cast<uint8_t>(primaryType))) return 0;

  // Table lengths count microsteps; dividing by the step type turns them into full steps. Here a
  // is the primary ramp, b the secondary ramp and c the feed step value written just above.
  const auto a =
      static_cast<uint16_t>(int32_t{ShadowValue16(device, reg::PrimaryLength[0])} / primaryType);
  const auto b = static_cast<uint16_t>(int32_t{ShadowValue16(device, reg::SecondaryLength[0])} /
                                       secondaryType);
  const auto c =
      static_cast<uint16_t>(int32_t{ShadowValue16(device, reg::FeedStepType)} / primaryType);
  // A fast feed has to hold two secondary ramps, c and the primary ramp. With a = 16, b = 50 and c
  // = 1, a feed of 1000 steps leaves 883 fast steps, or 1766 half steps.
  const int64_t fastSteps = int64_t{fullSteps} - 2 * b - c - a;
  const bool fastFeed = fastSteps > 0;
  int64_t count = 0;
  if (fastFeed) {
    count = fastSteps * secondaryType;
  } else {
    // Too short for a fast feed, the whole distance runs on the primary table. With a = 16 and
    // quarter steps, 100 full steps give (100 - 16) * 4 = 336; a feed shorter than the ramp gives
    // 0.
    const int64_t scanSteps = int64_t{fullSteps} - a;
    count = (scanSteps > 0 ? scanSteps : 0) * primaryType;
  }
  if (!WriteRegister24(device, reg::FeedCount, static_cast<uint32_t>(count) & reg::FeedCountMask))
    return 0;
  return WriteRegisterField(device, reg::FastFeed, fastFeed ? 1 : 0);
}

// Works out how far into a line period the motor is when its ramp and the following steps are
// done. It needs the ramp ticks of BuildPrimaryTable and the feed registers of ProgramFeed.
int ProgramMotorPhase(Device& device) {
  const uint32_t k = ShadowField(device, reg::PlanesMinusOne) + 1u;
  const uint32_t linePeriodTicks = device.pass.LinePeriodCount * k;
  // No line period programmed: no phase to take the remainder of.
  if (linePeriodTicks == 0) return 0;
  uint32_t feedSteps = 0;
  if (ShadowField(device, reg::FastFeed))
    feedSteps = ShadowValue16(device, reg::FeedStepType);
  else
    feedSteps = (uint32_t{device.shadow[reg::FeedCount] & 0x0Fu} << 16) |
                (uint32_t{device.shadow[reg::FeedCount + 1]} << 8) |
                device.shadow[reg::FeedCount + 2];
  const uint32_t period = ShadowValue16(device, reg::MotorPhasePeriod);
  const uint32_t ramp = device.motor.RampTicks;
  const uint32_t last = device.motor.LastStepTicks;
  if (!WriteRegister24(device, reg::ScanPhase, (ramp + last * (period - 1)) % linePeriodTicks))
    return 0;
  // The ramp plus the remaining steps at the final speed, reduced to one line period. A ramp of
  // 2200, a last step of 400, 4 feed steps and a line period of 3000 give 3400 % 3000 = 400.
  return WriteRegister24(device, reg::FeedPhase, (ramp + last * (feedSteps - 1)) % linePeriodTicks);
}

// Replaces the two-bit fields of one register, each named by its lowest bit; -1 keeps a field as
// the shadow has it. Fields 0, 0, 2, 2 give 0x0A.
int WriteFieldQuad(Device& device, uint16_t index, int f6, int f4, int f2, int f0) {
  uint8_t value = device.shadow[index & 0x1FF];
  const int fields[4] = {f0, f2, f4, f6};
  for (int i = 0; i < 4; ++i) {
    if (fields[i] == -1) continue;
    const int shift = 2 * i;
    value = static_cast<uint8_t>((value & ~(3u << shift)) | ((fields[i] & 3u) << shift));
  }
  return WriteRegister(device, index, value);
}

int MoveCarriage(Device& device, float stepsPerSecond, int32_t fullSteps, uint8_t direction) {
  const MotorCurve& curve = CurveForSpeed(*device.profile, stepsPerSecond);
  // A move shorter than its ramps would write a wrapped count: refused
  // before anything is written.
  const int64_t constantMicrosteps =
      (int64_t{fullSteps} - TableLength(*device.profile, curve, stepsPerSecond)) * 2;
  if (!FitsMoveCount(constantMicrosteps)) return 0;

  if (!SetStepDivider(device, 1)) return 0;
  if (!WriteDirection(device, direction)) return 0;
  uint32_t n = 0;
  if (!BuildSecondaryTable(device, curve, stepsPerSecond, 2, 1, &n)) return 0;
  // Half steps throughout: 1000 full steps are 2000 microsteps, and two ramps of 200 entries leave
  // (1000 - 200) * 2 = 1600 at constant speed.
  return StartMove(device, static_cast<uint32_t>((int64_t{fullSteps} - n) * 2));
}

int MoveCarriageStepped(Device& device, float stepsPerSecond, int32_t fullSteps, uint8_t direction,
                        int stepType) {
  const MotorCurve& curve = CurveForSpeed(*device.profile, stepsPerSecond);
  if (fullSteps < 1 || stepType < 1) return 0;
  const int64_t totalMicrosteps = int64_t{fullSteps} * stepType;
  // When the two ramps do not fit, the move runs at the speed reached
  // halfway; if even that does not fit, the move is refused before
  // anything is written.
  float speed = stepsPerSecond;
  bool reduced = false;
  if (totalMicrosteps - 2 * int64_t{TableLength(*device.profile, curve, speed)} < 1) {
    // The index of the curve speed reached halfway, with one full step held back. For 50 full
    // steps of 4 microsteps it is (200 - 4) / 2 = 98; that ramp has 99 entries before padding, and
    // two of them leave 2 microsteps. Padding can use those up, so the count is checked again
    // below.
    const uint64_t halfway = static_cast<uint64_t>(totalMicrosteps - stepType) / 2;
    if (halfway >= curve.count) return 0;
    speed = curve.speeds[halfway];
    reduced = true;
  }
  if (!FitsMoveCount(totalMicrosteps - 2 * int64_t{TableLength(*device.profile, curve, speed)})) return 0;

  WriteRegisterField(device, reg::SteppedMove38, 1);  // result ignored
  WriteRegisterField(device, reg::SteppedMove37, 1);  // result ignored
  if (!SetStepDivider(device, 1)) return 0;
  if (!WriteDirection(device, direction)) return 0;
  uint32_t n = 0;
  if (!BuildSecondaryTable(device, curve, stepsPerSecond, stepType, 2, &n)) return 0;
  // For a reduced move this second build overwrites both table areas and n, so the count below
  // follows the slower, shorter ramp.
  if (reduced && !BuildSecondaryTable(device, curve, speed, stepType, 2, &n)) return 0;
  return StartMove(device, static_cast<uint32_t>(totalMicrosteps - 2 * int64_t{n}));
}

}  // namespace kvr
