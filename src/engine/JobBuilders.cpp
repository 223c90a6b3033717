#include "engine/JobBuilders.h"

#include <cmath>
#include <cstddef>

#include "device/RegisterProtocol.h"
#include "engine/MotorTables.h"
#include "engine/ScanJob.h"
#include "engine/ScanProgramming.h"

namespace kvr {

namespace {

enum class PassKind { Image, Stationary, Shading };

// Resolutions a pass can be built for, with the sensor mode of each.
struct ResolutionRow {
  uint32_t dpi;
  uint8_t pixelDivider;
  bool imageScan;  // 100 dpi serves calibration passes only
};
constexpr ResolutionRow kResolutionRows[] = {
    {2400, 1, true}, {1200, 2, true}, {600, 4, true},
    {300, 4, true},  {200, 4, true},  {100, 4, false},
};

// Vertical resolution of every shading pass: the carriage runs at the fixed
// 600 dpi shading speed.
constexpr uint16_t kShadingPassDpi = 600;

// Start feed of the image scan: K + T / R × M, by the lowest resolution of a
// range (first row the resolution reaches).
struct FeedRow {
  uint32_t minDpi;
  int32_t fixedPart;      // K
  float topOffsetFactor;  // M
};
constexpr FeedRow kFeedRows[] = {
    {2400, 0, 4800.0f},   {1200, 1140, 4800.0f}, {600, 1310, 4800.0f},
    {400, 1220, 4800.0f}, {300, 890, 2400.0f},   {0, 840, 2400.0f},
};

// One write of a resolution tail: bitCount 0 writes the whole register.
struct TailWrite {
  uint16_t index;
  uint8_t firstBit;
  uint8_t bitCount;
  uint8_t value;
};
constexpr TailWrite kTail2400[] = {
    {0x35, 0, 1, 1},    {0x36, 4, 1, 1}, {0x33, 4, 1, 0}, {0x4F, 3, 1, 1}, {0x68, 0, 0, 0x00},
    {0x69, 0, 0, 0x6D}, {0x13, 5, 3, 1}, {0x12, 5, 3, 7}, {0x1E, 3, 1, 0},
};
constexpr TailWrite kTail1200[] = {
    {0x35, 0, 1, 1}, {0x36, 4, 1, 1}, {0x33, 4, 1, 0}, {0x4F, 3, 1, 0},
    {0x36, 1, 1, 1}, {0x33, 1, 1, 1}, {0x32, 0, 1, 1},
};
constexpr TailWrite kTail600[] = {
    {0x35, 0, 1, 1}, {0x36, 4, 1, 1}, {0x33, 4, 1, 0}, {0x4F, 3, 1, 0},
    {0x36, 1, 1, 1}, {0x33, 1, 1, 0}, {0x32, 0, 1, 0},
};
constexpr TailWrite kTailOther[] = {
    {0x35, 0, 1, 1},    {0x36, 4, 1, 1}, {0x33, 4, 1, 0}, {0x4F, 3, 1, 1}, {0x68, 0, 0, 0x00},
    {0x69, 0, 0, 0x6D}, {0x13, 5, 3, 1}, {0x12, 5, 3, 7}, {0x1E, 3, 1, 1}, {0x19, 7, 1, 1},
};

const ResolutionRow* FindResolutionRow(uint32_t dpi, PassKind kind) {
  for (const ResolutionRow& row : kResolutionRows) {
    if (row.dpi == dpi) return (row.imageScan || kind != PassKind::Image) ? &row : nullptr;
  }
  return nullptr;
}

uint32_t ImageFeedDistance(int32_t topOffset, uint32_t dpi) {
  const FeedRow* row = &kFeedRows[std::size(kFeedRows) - 1];
  for (const FeedRow& candidate : kFeedRows) {
    if (dpi >= candidate.minDpi) {
      row = &candidate;
      break;
    }
  }
  const float lines =
      static_cast<float>(topOffset) / static_cast<float>(dpi) * row->topOffsetFactor;
  const auto feed = static_cast<int64_t>(row->fixedPart) + static_cast<int64_t>(std::trunc(lines));
  // The controller's feed field is 16 bits wide.
  return static_cast<uint16_t>(feed);
}

template <size_t N>
int WriteTail(const TailWrite (&writes)[N]) {
  for (const TailWrite& write : writes) {
    const int ok = write.bitCount == 0 ? WriteRegister(write.index, write.value)
                                       : WriteRegisterBits(write.index, write.firstBit,
                                                           write.bitCount, write.value);
    if (!ok) return 0;
  }
  return 1;
}

int WriteResolutionTail(uint32_t dpi) {
  switch (dpi) {
    case 2400:
      return WriteTail(kTail2400);
    case 1200:
      return WriteTail(kTail1200);
    case 600:
      return WriteTail(kTail600);
    default:
      return WriteTail(kTailOther);
  }
}

// Fills the job of a pass, refusing settings it cannot be built from before
// any device work.
bool FillJob(PassKind kind, uint8_t stationary, uint8_t auxFlag, uint8_t shadingOn,
             const ScanSettings& settings, ScanJob& job) {
  const ResolutionRow* row = FindResolutionRow(settings.resolution, kind);
  if (row == nullptr) return false;
  if (settings.bitsPerSample != 8 && settings.bitsPerSample != 16) return false;
  if (settings.segmentPixels <= 0 || settings.lineCount < 0) return false;

  const auto dpi = static_cast<uint16_t>(row->dpi);
  job.startPixel = 0;
  job.feedDistance = kind == PassKind::Image ? ImageFeedDistance(settings.topOffset, row->dpi) : 0;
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
  job.extraLinePeriods = kind == PassKind::Image && row->dpi <= 300 ? 1 : 0;
  job.stationary = stationary;
  job.auxFlag = auxFlag;
  job.auxSelect = 0;
  job.shadingOn = shadingOn;
  job.finalPass = kind == PassKind::Image ? 1 : 0;
  job.fixedShadingSpeed = kind == PassKind::Shading ? 1 : 0;
  return true;
}

// Programs the pass, then the resolution tail and the AFE values.
int ProgramPassWithTail(const ScanJob& job, const ScanSettings& settings) {
  if (!ProgramScanPass(job)) return 0;
  if (!WriteResolutionTail(settings.resolution)) return 0;
  if (!WriteAfeGains(settings.afeGain[0], settings.afeGain[1], settings.afeGain[2])) return 0;
  return WriteAfeOffsets(settings.afeOffset[0], settings.afeOffset[1], settings.afeOffset[2]);
}

// Motor codes of registers 0x3B and 0x3C for the pass; results not tested.
void WriteMotorCodes(int f2, int f0) {
  WriteFieldQuad(0x3B, 0, 0, f2, f0);
  WriteFieldQuad(0x3C, 0, 0, f2, f0);
}

}  // namespace

// Host thread (StartScan).
int PrepareImageScan(uint8_t stationary, uint8_t auxFlag, uint8_t shadingOn,
                     const ScanSettings& settings) {
  ScanJob job;
  if (!FillJob(PassKind::Image, stationary, auxFlag, shadingOn, settings, job)) return 0;
  if (!ProgramPassWithTail(job, settings)) return 0;
  if (settings.resolution <= 600) {
    WriteMotorCodes(2, 2);
  } else {
    WriteMotorCodes(0, 0);
  }
  return 1;
}

// Host thread (calibration).
int PrepareStationaryPass(uint8_t stationary, uint8_t auxFlag, uint8_t shadingOn,
                          const ScanSettings& settings) {
  ScanJob job;
  if (!FillJob(PassKind::Stationary, stationary, auxFlag, shadingOn, settings, job)) return 0;
  return ProgramPassWithTail(job, settings);
}

// Host thread (calibration).
int PrepareShadingPass(uint8_t stationary, uint8_t auxFlag, uint8_t shadingOn,
                       const ScanSettings& settings) {
  ScanJob job;
  if (!FillJob(PassKind::Shading, stationary, auxFlag, shadingOn, settings, job)) return 0;
  if (!ProgramPassWithTail(job, settings)) return 0;
  WriteMotorCodes(2, 2);
  return 1;
}

int ImageScanResolutionSupported(uint32_t resolution) {
  return FindResolutionRow(resolution, PassKind::Image) != nullptr ? 1 : 0;
}

}  // namespace kvr
