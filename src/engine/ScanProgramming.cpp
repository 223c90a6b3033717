#include "engine/ScanProgramming.h"

#include <cstdio>
#include <iterator>
#include <limits>

#include "device/ControllerInit.h"
#include "device/ModelProfile.h"
#include "device/RegisterProtocol.h"
#include "engine/Counts.h"
#include "engine/MotorTables.h"
#include "platform/Clock.h"

namespace kvr {

namespace {

constexpr uint8_t kMaxExtraLinePeriods = 31;
// Gain unity of the shading tables when the shading gain bit stays clear.
constexpr int32_t kLowShadingGainUnity = 8192;
// Room kept in the image buffer after the shading regions, in buffer units.
constexpr uint32_t kImageBufferGap = 40;

// Output format field codes for colour; grey codes add
// the grey channel. Bit 2 of a code marks 16-bit samples.
constexpr uint8_t kColour8Code = 0;
constexpr uint8_t kColour16Code = 4;
constexpr uint8_t kSixteenBitCodeBit = 4;

// Image buffer size per channel for the buffer size field's codes 1..6.
constexpr uint32_t kImageBufferSizes[] = {1024, 4096, 8192, 16384, 32768, 65536};

// Register set of the sensor mode for a pixel divider; -1 when the divider
// has none. Divider 8 has a register set but no AFE set, so it is refused.
int ModeSetForDivider(uint8_t pixelDivider) {
  switch (pixelDivider) {
    case 1:
      return 0;
    case 2:
      return 1;
    case 4:
      return 2;
    default:
      return -1;
  }
}

// -1 for a sample format the controller cannot send.
int OutputFormatCode(uint32_t bitsPerPixel, uint8_t greyChannel) {
  switch (bitsPerPixel) {
    case 8:
      return (greyChannel + 1) & 0x0F;
    case 16:
      return (kSixteenBitCodeBit + greyChannel + 1) & 0x0F;
    case 24:
      return kColour8Code;
    case 48:
      return kColour16Code;
    default:
      return -1;
  }
}

// The writes of a programming whose results are not tested. The value is
// in the register shadow all the same, so later bit-field changes build on
// it; a link that drops one of them fails the next tested write (at the
// latest the one that ends the programming, or the pass start), and that
// failure is the one reported.
void WriteIgnoringResult(Device& device, RegisterField field, uint8_t value) {
  static_cast<void>(WriteRegisterField(device, field, value));
}
void WriteIgnoringResult(Device& device, uint16_t index, uint16_t value16) {
  static_cast<void>(WriteRegister16(device, index, value16));
}

uint8_t Bit(uint8_t flag) {
  return flag != 0 ? 1 : 0;
}

// What the programming needs from controller initialisation and the job
// before any write: an initialised controller and non-zero resolutions.
bool CanProgram(Device& device, const ScanJob& job) {
  const int32_t sensorDpi = device.controller.ActiveSensorResolution;
  return device.controller.TimerTick > 0.0f && SensorModeCode(*device.profile, sensorDpi) != 0 &&
         job.xResolution != 0 && job.yResolution != 0 && device.profile->motorStepsPerInch > 0;
}

// The sensor's register set and its AFE set, in table order.
int WriteSensorMode(Device& device, int set) {
  const ModelProfile& profile = *device.profile;
  const auto& registers = profile.modeRegisterSets[static_cast<size_t>(set)];
  if (!WriteRegisters(device, registers.data(), registers.size())) return 0;
  for (const AfeSetting& afe : profile.modeAfeSets[static_cast<size_t>(set)]) {
    if (!WriteAfeRegister(device, afe.number, afe.value)) return 0;
  }
  return 1;
}

// On-times of the three light sources, in timer counts.
int WriteOnTimes(Device& device, const ScanJob& job) {
  uint64_t counts[3];
  for (int n = 0; n < 3; ++n) {
    counts[n] = TruncToU32(job.exposure[n] * 1000.0f / device.controller.TimerTick);
  }
  if (job.isGrey) {
    // One exposure per line: the three sources share the line period,
    // weighted 30, 50 and 20 percent.
    if (!WriteRegisterField(device, reg::GreyOnTimes, 1)) return 0;
    const uint64_t first = 3 * counts[0] / 10;
    const uint64_t second = first + 5 * counts[1] / 10;
    const uint64_t third = second + 2 * counts[2] / 10;
    return WriteRegister24(device, reg::OnTime[0], static_cast<uint32_t>(first)) &&
           WriteRegister24(device, reg::OnTime[1], static_cast<uint32_t>(second)) &&
           WriteRegister24(device, reg::OnTime[2], static_cast<uint32_t>(third));
  }
  // Cleared for colour without a test, as the grey bit is set with one.
  WriteIgnoringResult(device, reg::GreyOnTimes, 0);
  return WriteRegister24(device, reg::OnTime[0], static_cast<uint32_t>(counts[0])) &&
         WriteRegister24(device, reg::OnTime[1], static_cast<uint32_t>(counts[1])) &&
         WriteRegister24(device, reg::OnTime[2], static_cast<uint32_t>(counts[2]));
}

// Motion table of a carriage standing still: a flat table of one line period.
int WriteStationaryTable(Device& device) {
  if (device.motor.StepDivider == 0) return 0;
  const auto word = static_cast<uint16_t>(device.pass.LinePeriodCount / device.motor.StepDivider);
  const uint16_t table[4] = {word, word, word, word};
  return UploadPrimaryTable(device, table, 4);
}

// Motion tables of a moving carriage: motor codes, step types, prescaler and the
// scan and move tables.
int WriteMovingTables(Device& device, const ScanJob& job, uint8_t lineRepeat) {
  const ModelProfile& profile = *device.profile;
  if (!WriteFieldQuad(device, reg::MotorCodes, profile.moveMotorCode, profile.moveMotorCode,
                      profile.scanMotorCode, profile.scanMotorCode))
    return 0;
  if (!SetPrimaryStepType(device, job.stepMode)) return 0;
  if (!SetSecondaryStepType(device, profile.moveStepMode)) return 0;

  const float stepsPerLine =
      static_cast<float>(profile.motorStepsPerInch) / static_cast<float>(job.yResolution);
  const float lineCounts = static_cast<float>(lineRepeat) *
                           static_cast<float>(device.pass.LinePeriodCount) / stepsPerLine;
  const uint32_t stepPeriodCounts = (device.pass.ChannelsMinusOne + 1u) * TruncToU32(lineCounts);
  if (!ChooseStepDivider(device, stepPeriodCounts)) return 0;

  float scanSpeed = profile.shadingScanSpeed;
  const MotorCurve* curve = &profile.slowMotorCurve;
  if (!job.fixedShadingSpeed) {
    scanSpeed = 1000000.0f / device.controller.TimerTick / static_cast<float>(stepPeriodCounts);
    curve = &CurveForSpeed(profile, scanSpeed);
  }
  uint32_t length = 0;
  if (!BuildPrimaryTable(device, *curve, scanSpeed, job.stepMode, &length)) return 0;
  return BuildSecondaryTable(device, CurveForSpeed(profile, profile.moveSpeed), profile.moveSpeed,
                             profile.moveStepMode, profile.moveMotorCode, &length);
}

// The image buffer regions of the three channels after the shading
// regions. Returns half of one channel's buffer, or -1 when the buffer size field
// names no buffer size.
int32_t WriteImageBufferLayout(Device& device) {
  const unsigned sizeCode = ShadowField(device, reg::BufferSize);
  if (sizeCode < 1 || sizeCode > 6) return -1;
  const uint32_t size = kImageBufferSizes[sizeCode - 1];
  const uint32_t multiple = ShadowField(device, reg::BufferTriple)   ? 3
                            : ShadowField(device, reg::BufferDouble) ? 2
                                                                     : 1;
  const uint32_t start =
      static_cast<uint32_t>(device.controller.ShadingAreaUnits) + kImageBufferGap;
  const auto half = static_cast<uint16_t>((size * multiple - start) / 2);

  const uint32_t words[4] = {start, start + half - 1, start + half, start + 2u * half - 1};
  uint16_t index = reg::ImageBufferLayout;
  for (int channel = 0; channel < 3; ++channel) {
    for (uint32_t word : words) {
      WriteIgnoringResult(device, index, static_cast<uint16_t>(word));
      index = static_cast<uint16_t>(index + 2);
    }
  }
  static_cast<void>(WriteRegister(device, reg::ImageBufferLayoutSet, 1));  // see WriteIgnoringResult
  return half;
}

// One line time of the pass, polled on the millisecond clock.
void WaitOneLineTime(Device& device, float linePeriodMs) {
  const uint64_t waitMs = TruncToU32((device.pass.ChannelsMinusOne + 1) * linePeriodMs);
  const uint64_t start = platform::NowMs();
  while (platform::NowMs() - start < waitMs) {
  }
}

// What the steps of one programming share: the job, the controller values
// they read, and what earlier steps derive for later ones.
struct PassProgram {
  Device& device;
  const ScanJob& job;
  uint32_t sensorDpi = 0;
  float tickUs = 0.0f;
  uint32_t bitsPerPixel = 0;
  uint8_t lineRepeat = 1;          // line periods per scan line
  uint16_t pixelOrigin = 0;        // first active sensor pixel
  float sensorPerScanPixel = 0.0f;
  uint16_t bufferHalf = 0;         // half of one channel's image buffer
};

// Single-plane output and a short line period while the mode changes.
int PrepareModeChange(PassProgram& p) {
  return WriteRegisterField(p.device, reg::PlanesMinusOne, 0) &&
         WriteRegister24(p.device, reg::LinePeriod, 1);
}

// The raw line the pass sends, recorded for line acquisition and
// reordering; and the line periods the carriage takes per scan line.
int RecordPassFormatAndLineRepeat(PassProgram& p) {
  const ScanJob& job = p.job;
  const uint32_t planes = job.isGrey ? 1 : 3;
  p.bitsPerPixel = uint32_t{job.bitsPerSample} * planes;
  p.device.pass.ChannelsMinusOne = job.isGrey ? 0 : 2;
  p.device.pass.SixteenBit = job.bitsPerSample == 16 ? 1 : 0;
  p.device.pass.LineBytes = 3 * ((job.segmentPixels * p.bitsPerPixel) / 8);
  const uint8_t extraPeriods =
      job.extraLinePeriods < kMaxExtraLinePeriods ? job.extraLinePeriods : kMaxExtraLinePeriods;
  p.lineRepeat = static_cast<uint8_t>(extraPeriods + 1);
  return WriteRegisterField(p.device, reg::ExtraLinePeriods, extraPeriods) &&
         WriteRegisterField(p.device, reg::AuxSelect, job.auxSelect == 1 ? 1 : 0);
}

// The sensor mode set of the pixel divider (none: nothing written), then
// the output format of the samples.
int WriteModeAndFormat(PassProgram& p) {
  const int modeSet = ModeSetForDivider(p.job.pixelDivider);
  if (modeSet < 0 || !WriteSensorMode(p.device, modeSet)) return 0;
  const int formatCode = OutputFormatCode(p.bitsPerPixel, p.job.greyChannel);
  if (formatCode < 0) return 0;
  return WriteRegisterField(p.device, reg::OutputFormat, static_cast<uint8_t>(formatCode));
}

// The pixel window in sensor pixels, from the first active pixel that the
// mode set's timing registers give, divided down to the mode's pixel clock.
int WritePixelWindow(PassProgram& p) {
  const ScanJob& job = p.job;
  p.pixelOrigin =
      static_cast<uint16_t>(2 * ShadowValue16(p.device, reg::PixelOriginHalfOffset) +
                            ShadowValue16(p.device, reg::PixelOriginOffset));
  if (!WriteRegister16(p.device, reg::PixelOrigin, p.pixelOrigin)) return 0;
  p.sensorPerScanPixel = static_cast<float>(p.sensorDpi) / static_cast<float>(job.xResolution);
  const auto windowEnd =
      static_cast<uint16_t>(TruncToU32(static_cast<float>(job.startPixel) +
                                       static_cast<float>(job.segmentPixels) * p.sensorPerScanPixel));
  const uint32_t divider = job.pixelDivider;
  return WriteRegister24(p.device, reg::PixelWindowStart, p.pixelOrigin + job.startPixel / divider) &&
         WriteRegister24(p.device, reg::PixelWindowEnd, p.pixelOrigin + windowEnd / divider);
}

// The sensor's resolution code and the horizontal resolution.
int WriteResolutions(PassProgram& p) {
  const uint8_t sensorCode = SensorModeCode(*p.device.profile, static_cast<int32_t>(p.sensorDpi));
  if (!WriteRegisterField(p.device, reg::SensorResolution, sensorCode)) return 0;
  const float horizontalDpi = static_cast<float>(p.sensorDpi) / p.sensorPerScanPixel *
                              static_cast<float>(p.job.pixelDivider);
  return WriteRegister16(p.device, reg::HorizontalResolution,
                         static_cast<uint16_t>(TruncToU32(horizontalDpi)));
}

// Lines of the pass (one per plane), the line period and the light-source
// on-times.
int WriteLinesAndTiming(PassProgram& p) {
  Device& device = p.device;
  if (!WriteRegister24(device, reg::LineCount, p.job.lineCount * (device.pass.ChannelsMinusOne + 1u)))
    return 0;
  device.pass.LinePeriodCount = TruncToU32(p.job.linePeriod * 1000.0f / p.tickUs);
  if (!WriteRegister24(device, reg::LinePeriod, device.pass.LinePeriodCount)) return 0;
  return WriteOnTimes(device, p.job);
}

// The motion tables, the start feed to the first line and the motor phase
// there: a carriage standing still, or one moving at the scan speed.
int WriteMotion(PassProgram& p) {
  Device& device = p.device;
  if (p.job.stationary) {
    return WriteStationaryTable(device) && WriteRegister24(device, reg::FeedCount, 1) &&
           WriteRegisterField(device, reg::FastFeed, 0) &&
           WriteRegisterField(device, reg::MotorEnable, 0) &&
           WriteRegister24(device, reg::ScanPhase, 0) && WriteRegister24(device, reg::FeedPhase, 0);
  }
  if (!WriteMovingTables(device, p.job, p.lineRepeat)) return 0;
  const float sensorPixelsPerStep =
      static_cast<float>(p.sensorDpi) / static_cast<float>(device.profile->motorStepsPerInch);
  const uint32_t fullSteps = TruncToU32(static_cast<float>(p.job.feedDistance) / sensorPixelsPerStep);
  const uint32_t maxSteps = std::numeric_limits<int32_t>::max();
  return ProgramFeed(device, static_cast<int32_t>(fullSteps < maxSteps ? fullSteps : maxSteps)) &&
         WriteRegisterField(device, reg::MotorEnable, 1) && ProgramMotorPhase(device);
}

// The image buffer regions, then the line buffer setting from the line
// length and the buffer half.
int WriteImageBuffer(PassProgram& p) {
  const int32_t bufferHalf = WriteImageBufferLayout(p.device);
  if (bufferHalf < 0) return 0;
  p.bufferHalf = static_cast<uint16_t>(bufferHalf);
  const uint8_t bufferMode = ShadowField(p.device, reg::TimingDivider);
  const double bufferOffset = bufferMode == 2 ? 0.0 : static_cast<double>(p.bufferHalf) * 16.0 - 4.0;
  const double quarter =
      (static_cast<double>(p.device.pass.LineBytes) * 0.5 + bufferOffset) * 0.25;
  return WriteRegister24(p.device, reg::LineBufferQuarter, TruncToU32(quarter));
}

// The correction switches and the forward direction.
int WriteSwitches(PassProgram& p) {
  Device& device = p.device;
  const ScanJob& job = p.job;
  if (!WriteRegisterField(device, reg::AuxFlag, Bit(job.auxFlag))) return 0;
  if (!WriteRegisterField(device, reg::FinalPass, Bit(job.finalPass))) return 0;
  if (!WriteRegisterField(device, reg::ShadingCorrection, Bit(job.shadingOn))) return 0;
  if (job.shadingOn &&
      !WriteRegisterField(device, reg::ShadingGainHigh,
                          device.controller.ShadingGainUnity != kLowShadingGainUnity))
    return 0;
  return WriteRegisterField(device, reg::TowardHome, 0);
}

// The plane count, the pass switches and the start sequence, whose order
// matters to the controller, untested (see WriteIgnoringResult); then
// programming done, tested.
int WriteStartSequence(PassProgram& p) {
  Device& device = p.device;
  WriteIgnoringResult(device, reg::StartSequence19Low, 1);
  WriteIgnoringResult(device, reg::PlanesMinusOne, device.pass.ChannelsMinusOne);
  WriteIgnoringResult(device, reg::PassStartSwitch, 1);
  WriteIgnoringResult(device, reg::PassBufferSwitch, 1);
  WriteIgnoringResult(device, reg::PassStartSwitch, 1);
  WriteIgnoringResult(device, reg::StartSequence1ELow, 1);
  WriteIgnoringResult(device, reg::StartSequence19Low, 1);
  WriteIgnoringResult(device, reg::StartSequence1EHigh, 1);
  WriteIgnoringResult(device, reg::PassBufferSwitch, 0);
  WriteIgnoringResult(device, reg::StartSequence1B, 1);
  WriteIgnoringResult(device, reg::StartSequence19High, 1);
  WriteIgnoringResult(device, reg::PassEndBits, 0);
  return WriteRegister(device, reg::SetupDone, reg::ProgrammingDone);
}

using ProgramStep = int (*)(PassProgram&);

// The programming in order; the first step that fails ends it.
constexpr ProgramStep kProgramSteps[] = {
    PrepareModeChange, RecordPassFormatAndLineRepeat, WriteModeAndFormat, WritePixelWindow,
    WriteResolutions,  WriteLinesAndTiming,           WriteMotion,        WriteImageBuffer,
    WriteSwitches,     WriteStartSequence,
};
// The steps after which the line period is programmed (the diagnostic line
// reports it once they have run).
constexpr size_t kLinePeriodSteps = 6;
static_assert(kProgramSteps[kLinePeriodSteps - 1] == WriteLinesAndTiming);

// The library's one diagnostic line.
void PrintLinePeriod(const Device& device, float linePeriodMs) {
  std::printf(" TG Line period %d , %f\n", static_cast<int>(device.pass.LinePeriodCount),
              static_cast<double>(linePeriodMs));
  std::fflush(stdout);
}

}  // namespace

// Host thread, while no pass runs and no line is read.
int ProgramScanPass(Device& device, const ScanJob& job) {
  if (!CanProgram(device, job)) return 0;
  PassProgram program{device, job};
  program.sensorDpi = static_cast<uint32_t>(device.controller.ActiveSensorResolution);
  program.tickUs = device.controller.TimerTick;
  size_t done = 0;
  while (done < std::size(kProgramSteps) && kProgramSteps[done](program)) ++done;
  if (done >= kLinePeriodSteps) PrintLinePeriod(device, job.linePeriod);
  if (done < std::size(kProgramSteps)) return 0;
  // Let the controller settle for one line time.
  WaitOneLineTime(device, job.linePeriod);
  return 1;
}

PassFormat ProgrammedPassFormat(const Device& device) {
  return PassFormat{device.pass.LineBytes, device.pass.ChannelsMinusOne + 1u,
                    device.pass.SixteenBit != 0 ? 2u : 1u};
}

}  // namespace kvr
