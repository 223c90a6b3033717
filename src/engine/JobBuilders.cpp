#include "engine/JobBuilders.h"

#include <cmath>
#include <cstddef>

#include "device/RegisterProtocol.h"
#include "engine/MotorTables.h"
#include "device/ModelProfile.h"
#include "engine/ScanJob.h"
#include "engine/ScanProgramming.h"

namespace kvr {

namespace {

enum class PassKind { Image, Stationary, Shading };

// True when a pass of `kind` can be built at `row`.
bool RowBuildsPass(const ResolutionRow* row, PassKind kind) {
  if (row == nullptr || row->passes == PassUse::None) return false;
  return kind != PassKind::Image || row->passes == PassUse::ImageAndCalibration;
}

// Start feed of the image scan: K + T / R x M; false when it does not fit
// the controller's 16-bit feed field (it would wrap to a place higher up).
bool ImageFeedDistance(int32_t topOffset, const ResolutionRow& row, uint32_t* distance) {
  const float lines =
      static_cast<float>(topOffset) / static_cast<float>(row.dpi) * row.image.feedTopOffsetFactor;
  const auto feed =
      static_cast<int64_t>(row.image.feedFixedPart) + static_cast<int64_t>(std::trunc(lines));
  if (feed < 0 || feed > 0xFFFF) return false;
  *distance = static_cast<uint32_t>(feed);
  return true;
}

int WriteResolutionTail(Device& device, const ResolutionRow& row) {
  for (const TailWrite& write : row.tail) {
    const RegisterField& field = write.field;
    const bool wholeRegister = field.firstBit == 0 && field.bitCount == 8;
    const int ok = wholeRegister ? WriteRegister(device, field.index, write.value)
                                 : WriteRegisterField(device, field, write.value);
    if (!ok) return 0;
  }
  return 1;
}

// Fills the job of a pass, refusing settings it cannot be built from before
// any device work.
const ResolutionRow* FillJob(const ModelProfile& profile, PassKind kind, uint8_t stationary,
                             uint8_t auxFlag, uint8_t shadingOn, const PassSettings& settings,
                             ScanJob& job) {
  const ResolutionRow* row = settings.row;
  if (!RowBuildsPass(row, kind)) return nullptr;
  if (settings.bitsPerSample != 8 && settings.bitsPerSample != 16) return nullptr;
  // The line count register is 24 bits wide.
  if (settings.segmentPixels <= 0 || settings.lineCount < 0 || settings.lineCount > 0xFFFFFF)
    return nullptr;

  const auto dpi = static_cast<uint16_t>(row->dpi);
  job.startPixel = 0;
  job.feedDistance = 0;
  if (kind == PassKind::Image && !ImageFeedDistance(settings.topOffset, *row, &job.feedDistance))
    return nullptr;
  job.segmentPixels = static_cast<uint32_t>(settings.segmentPixels);
  job.lineCount = static_cast<uint32_t>(settings.lineCount);
  job.xResolution = dpi;
  job.yResolution = kind == PassKind::Shading ? profile.shadingPassResolution : dpi;
  job.isGrey = settings.grey ? 1 : 0;
  job.greyChannel = 1;
  job.bitsPerSample = static_cast<uint8_t>(settings.bitsPerSample);
  job.linePeriod = settings.linePeriod;
  for (int n = 0; n < 3; ++n) job.exposure[n] = settings.exposure[n];
  job.pixelDivider = row->pixelDivider;
  job.extraLinePeriods = kind == PassKind::Image ? row->image.extraLinePeriods : 0;
  job.stationary = stationary;
  job.auxFlag = auxFlag;
  job.auxSelect = 0;
  job.shadingOn = shadingOn;
  job.finalPass = kind == PassKind::Image ? 1 : 0;
  job.fixedShadingSpeed = kind == PassKind::Shading ? 1 : 0;
  job.stepMode = static_cast<uint8_t>(kind == PassKind::Image ? row->image.stepMode
                                                              : profile.calibrationStepMode);
  return row;
}

// Programs the pass, then the resolution tail and the AFE values.
int ProgramPassWithTail(Device& device, const ScanJob& job, const ResolutionRow& row,
                        const PassSettings& settings) {
  if (!ProgramScanPass(device, job)) return 0;
  if (!WriteResolutionTail(device, row)) return 0;
  if (!WriteAfeGains(device, settings.afeGain[0], settings.afeGain[1], settings.afeGain[2]))
    return 0;
  return WriteAfeOffsets(device, settings.afeOffset[0], settings.afeOffset[1],
                         settings.afeOffset[2]);
}

// Motor codes of registers 0x3B and 0x3C for the pass; results not tested.
void WriteMotorCodes(Device& device, int f2, int f0) {
  WriteFieldQuad(device, 0x3B, 0, 0, f2, f0);
  WriteFieldQuad(device, 0x3C, 0, 0, f2, f0);
}

}  // namespace

// Host thread (StartScan).
int PrepareImageScan(Device& device, uint8_t stationary, uint8_t auxFlag, uint8_t shadingOn,
                     const PassSettings& settings) {
  ScanJob job;
  const ResolutionRow* row =
      FillJob(*device.profile, PassKind::Image, stationary, auxFlag, shadingOn, settings, job);
  if (row == nullptr || !ProgramPassWithTail(device, job, *row, settings)) return 0;
  WriteMotorCodes(device, row->image.motorCode, row->image.motorCode);
  return 1;
}

// Host thread (calibration).
int PrepareStationaryPass(Device& device, uint8_t stationary, uint8_t auxFlag, uint8_t shadingOn,
                          const PassSettings& settings) {
  ScanJob job;
  const ResolutionRow* row =
      FillJob(*device.profile, PassKind::Stationary, stationary, auxFlag, shadingOn, settings, job);
  return row != nullptr ? ProgramPassWithTail(device, job, *row, settings) : 0;
}

// Host thread (calibration).
int PrepareShadingPass(Device& device, uint8_t stationary, uint8_t auxFlag, uint8_t shadingOn,
                       const PassSettings& settings) {
  ScanJob job;
  const ResolutionRow* row =
      FillJob(*device.profile, PassKind::Shading, stationary, auxFlag, shadingOn, settings, job);
  if (row == nullptr || !ProgramPassWithTail(device, job, *row, settings)) return 0;
  WriteMotorCodes(device, 2, 2);
  return 1;
}

}  // namespace kvr
