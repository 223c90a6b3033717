#include "engine/JobBuilders.h"

#include <cmath>
#include <cstddef>

#include "device/RegisterProtocol.h"
#include "engine/MotorTables.h"
#include "engine/ResolutionTable.h"
#include "engine/ScanJob.h"
#include "engine/ScanProgramming.h"

namespace kvr {

namespace {

enum class PassKind { Image, Stationary, Shading };

// Vertical resolution of every shading pass: the carriage runs at the fixed
// 600 dpi shading speed.
constexpr uint16_t kShadingPassDpi = 600;

// The table row a pass of `kind` is built from; null where none can be.
const ResolutionRow* FindResolutionRow(uint32_t dpi, PassKind kind) {
  const ResolutionRow* row = ResolutionRowOf(dpi);
  if (row == nullptr || row->passes == PassUse::None) return nullptr;
  if (kind == PassKind::Image && row->passes != PassUse::ImageAndCalibration) return nullptr;
  return row;
}

// Start feed of the image scan: K + T / R x M.
uint32_t ImageFeedDistance(int32_t topOffset, const ResolutionRow& row) {
  const float lines =
      static_cast<float>(topOffset) / static_cast<float>(row.dpi) * row.feedTopOffsetFactor;
  const auto feed =
      static_cast<int64_t>(row.feedFixedPart) + static_cast<int64_t>(std::trunc(lines));
  // The controller's feed field is 16 bits wide.
  return static_cast<uint16_t>(feed);
}

int WriteResolutionTail(Device& device, const ResolutionRow& row) {
  for (size_t i = 0; i < row.tailLength; ++i) {
    const TailWrite& write = row.tail[i];
    const int ok = write.bitCount == 0 ? WriteRegister(device, write.index, write.value)
                                       : WriteRegisterBits(device, write.index, write.firstBit,
                                                           write.bitCount, write.value);
    if (!ok) return 0;
  }
  return 1;
}

// Fills the job of a pass, refusing settings it cannot be built from before
// any device work.
const ResolutionRow* FillJob(PassKind kind, uint8_t stationary, uint8_t auxFlag, uint8_t shadingOn,
                             const ScanSettings& settings, ScanJob& job) {
  const ResolutionRow* row = FindResolutionRow(settings.resolution, kind);
  if (row == nullptr) return nullptr;
  if (settings.bitsPerSample != 8 && settings.bitsPerSample != 16) return nullptr;
  if (settings.segmentPixels <= 0 || settings.lineCount < 0) return nullptr;

  const auto dpi = static_cast<uint16_t>(row->dpi);
  job.startPixel = 0;
  job.feedDistance = kind == PassKind::Image ? ImageFeedDistance(settings.topOffset, *row) : 0;
  job.segmentPixels = static_cast<uint32_t>(settings.segmentPixels);
  job.lineCount = static_cast<uint32_t>(settings.lineCount);
  job.xResolution = dpi;
  job.yResolution = kind == PassKind::Shading ? kShadingPassDpi : dpi;
  job.isGrey = settings.isGrey == 0 ? 0 : 1;
  job.greyChannel = 1;
  job.bitsPerSample = static_cast<uint8_t>(settings.bitsPerSample);
  job.linePeriod = settings.linePeriod;
  for (int n = 0; n < 3; ++n) job.exposure[n] = settings.exposure[n];
  job.pixelDivider = row->pixelDivider;
  job.extraLinePeriods = kind == PassKind::Image ? row->extraLinePeriods : 0;
  job.stationary = stationary;
  job.auxFlag = auxFlag;
  job.auxSelect = 0;
  job.shadingOn = shadingOn;
  job.finalPass = kind == PassKind::Image ? 1 : 0;
  job.fixedShadingSpeed = kind == PassKind::Shading ? 1 : 0;
  job.stepMode = static_cast<uint8_t>(kind == PassKind::Image ? row->scanStepMode
                                                              : kCalibrationStepMode);
  return row;
}

// Programs the pass, then the resolution tail and the AFE values.
int ProgramPassWithTail(Device& device, const ScanJob& job, const ResolutionRow& row,
                        const ScanSettings& settings) {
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
                     const ScanSettings& settings) {
  ScanJob job;
  const ResolutionRow* row =
      FillJob(PassKind::Image, stationary, auxFlag, shadingOn, settings, job);
  if (row == nullptr || !ProgramPassWithTail(device, job, *row, settings)) return 0;
  WriteMotorCodes(device, row->imageMotorCode, row->imageMotorCode);
  return 1;
}

// Host thread (calibration).
int PrepareStationaryPass(Device& device, uint8_t stationary, uint8_t auxFlag, uint8_t shadingOn,
                          const ScanSettings& settings) {
  ScanJob job;
  const ResolutionRow* row =
      FillJob(PassKind::Stationary, stationary, auxFlag, shadingOn, settings, job);
  return row != nullptr ? ProgramPassWithTail(device, job, *row, settings) : 0;
}

// Host thread (calibration).
int PrepareShadingPass(Device& device, uint8_t stationary, uint8_t auxFlag, uint8_t shadingOn,
                       const ScanSettings& settings) {
  ScanJob job;
  const ResolutionRow* row =
      FillJob(PassKind::Shading, stationary, auxFlag, shadingOn, settings, job);
  if (row == nullptr || !ProgramPassWithTail(device, job, *row, settings)) return 0;
  WriteMotorCodes(device, 2, 2);
  return 1;
}

int ImageScanResolutionSupported(uint32_t resolution) {
  return ImageScanResolution(resolution) ? 1 : 0;
}

}  // namespace kvr
