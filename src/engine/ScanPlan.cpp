/*
 * Turns a stored request and the model profile into the numbers of one scan. PlanScan runs
 * RequestIsScannable first, and its checks are what allow the later unguarded use of the format
 * and band pointers. Window and line count come from the latest area, while default exposures and
 * cache blocks follow the accepted call. ImagePassOf comes last, as it needs the offsets and
 * exposures of a calibration state besides the plan.
 */
#include "engine/ScanPlan.h"

namespace kvr {

namespace {

constexpr uint32_t kCacheBlockBytes = 1048576;

// The raw line of an accepted call: its band's, in its pixel format.
uint32_t RawLineBytesOf(const ModelProfile& profile, const RequestedScan& accepted) {
  const PixelFormat* format = FormatForMode(accepted.mode);
  const ResolutionRow* band = BandRowOf(profile, accepted.area.resolution);
  // Zero stands for no usable accepted call; CacheBlocksOf tests for it before dividing.
  if (format == nullptr || band == nullptr) return 0;
  return static_cast<uint32_t>(band->geometry->rawPixels * format->bytesPerPixel);
}

}  // namespace

FrontEndDefaults FrontEndDefaultsOf(const ModelProfile& profile, const RequestedScan& accepted) {
  FrontEndDefaults d;
  for (int c = 0; c < 3; ++c) {
    d.afeGain[c] = profile.defaultAfeGain;
    d.afeOffset[c] = profile.defaultAfeOffset;
    d.afeOffsetIndex[c] = profile.defaultAfeOffsetIndex;
  }
  const PixelFormat* format = FormatForMode(accepted.mode);
  const ExposureDefaults& exposures = ExposuresForResolution(profile, accepted.area.resolution);
  // An unknown mode falls back to the colour line period, so the function needs no valid request.
  d.linePeriod = format != nullptr && format->isGrey ? exposures.greyLinePeriod
                                                     : exposures.colourLinePeriod;
  d.exposureLimit = d.linePeriod;
  for (int c = 0; c < 3; ++c) d.exposure[c] = exposures.exposure[c];
  return d;
}

CacheBlocks CacheBlocksOf(const ScanRequest& request, const ModelProfile& profile) {
  const uint32_t rawLineBytes = RawLineBytesOf(profile, request.accepted);
  if (rawLineBytes == 0) return CacheBlocks{};
  // Only whole lines count: a raw line of 30000 bytes gives 34 lines per block, and one longer
  // than the block gives 0.
  return CacheBlocks{.blockBytes = kCacheBlockBytes, .linesPerBlock = kCacheBlockBytes / rawLineBytes};
}

int RequestIsScannable(const ScanRequest& request, const ModelProfile& profile) {
  const RequestedArea& area = request.area;
  const PixelFormat* format = FormatForMode(request.withMode.mode);
  const PixelFormat* acceptedFormat = FormatForMode(request.accepted.mode);
  if (format == nullptr || acceptedFormat == nullptr) return 0;

  // Only resolutions the image pass can be built at are scanned, in the
  // band and pixel format of the accepted call (a call refused for its
  // mode stores a new area over the raw line of the accepted one).
  if (!ImageScanResolution(profile, area.resolution)) return 0;
  const ResolutionRow* band = BandRowOf(profile, area.resolution);
  // Comparing row pointers lets the two resolutions differ as long as they share a band, and so
  // the same raw line.
  if (band == nullptr || band != BandRowOf(profile, request.accepted.area.resolution)) return 0;
  // The four formats all differ in bytes per pixel, so this amounts to requiring the same mode.
  if (acceptedFormat->bytesPerPixel != format->bytesPerPixel) return 0;
  if (request.accepted.area.left != area.left) return 0;
  if (request.withMode.area.pixelsPerLine != area.pixelsPerLine) return 0;

  // PlanScan later casts the line count and width to unsigned, where a negative value would become
  // huge.
  if (area.lineCount <= 0 || area.pixelsPerLine <= 0 || area.left < 0) return 0;
  // Widened before adding, so a large left edge cannot wrap past the check. With origin 100, left
  // 50 and width 1000, the raw line needs at least 1150 pixels.
  const int64_t firstPixel = int64_t{area.left} + band->geometry->originOffset;
  if (firstPixel + area.pixelsPerLine > band->geometry->rawPixels) return 0;
  // The area lies on the glass: the carriage never runs into its end stop,
  // and the start feed and line count fit their registers.
  if (area.top < 0 || int64_t{area.top} + area.lineCount > GlassLines(area.resolution)) return 0;
  return 1;
}

int64_t GlassLines(uint32_t resolution) {
  // An inch is 25.4 mm, hence the 10 / 254. Multiplying first keeps the fraction until the final
  // rounding down: 254 mm at 300 dpi gives 3000 lines.
  return int64_t{KVRSCAN_GLASS_LENGTH_MM} * 10 * resolution / 254;
}

bool PlanScan(const ScanRequest& request, const ModelProfile& profile, ScanPlan* plan) {
  if (!RequestIsScannable(request, profile)) return false;
  const RequestedArea& area = request.area;
  ScanPlan p;
  p.row = ResolutionRowOf(profile, area.resolution);
  p.format = FormatForMode(request.withMode.mode);
  p.raw = *BandRowOf(profile, area.resolution)->geometry;

  const auto sampleBytes = static_cast<uint32_t>(p.format->bitsPerSample / 8);
  const uint32_t planes = p.format->isGrey ? 1 : 3;
  p.imagePass.planes = planes;
  p.imagePass.sampleBytes = sampleBytes;
  // The full raw line, not the requested width: 1000 raw pixels in 16-bit colour make 1000 x 3 x 2
  // = 6000 bytes.
  p.imagePass.lineBytes = static_cast<uint32_t>(p.raw.rawPixels) * planes * sampleBytes;

  p.window.firstPixel = static_cast<uint32_t>(area.left + p.raw.originOffset);
  p.window.pixels = static_cast<uint32_t>(area.pixelsPerLine);
  p.window.lineBytes = p.window.pixels * planes * sampleBytes;
  p.lineCount = static_cast<uint32_t>(area.lineCount);
  p.topOffset = area.top;
  p.gamma = area.gamma;

  p.defaults = FrontEndDefaultsOf(profile, request.accepted);
  p.cache = CacheBlocksOf(request, profile);
  p.sensorResolution = p.row->image.sensorResolution;

  p.calibration = CalibrationPlanOf(request, profile);
  // Filling a local plan keeps the caller's plan untouched on this late failure too.
  if (p.calibration.row == nullptr) return false;
  *plan = p;
  return true;
}

CalibrationPlan CalibrationPlanOf(const ScanRequest& request, const ModelProfile& profile) {
  CalibrationPlan c;
  c.band = CalibrationBandFor(profile, request.area.resolution);
  // Looked up at the band's own resolution, which may differ from the scan's; the result can be
  // null, which PlanScan tests.
  c.row = ResolutionRowOf(profile, c.band.resolution);
  const PixelFormat* format = FormatForMode(request.withMode.mode);
  c.grey = format != nullptr && format->isGrey != 0;
  c.start = FrontEndDefaultsOf(profile, request.accepted);
  return c;
}

PassSettings ImagePassOf(const ScanPlan& plan, const CalibrationState& calibration) {
  PassSettings pass;
  pass.row = plan.row;
  pass.grey = plan.format->isGrey != 0;
  pass.bitsPerSample = plan.format->bitsPerSample;
  // The pass covers the band's whole segment; the requested left edge and width affect only the
  // delivery window.
  pass.segmentPixels = plan.raw.segmentPixels;
  pass.lineCount = static_cast<int32_t>(plan.lineCount);
  pass.topOffset = plan.topOffset;
  pass.linePeriod = plan.defaults.linePeriod;
  for (int c = 0; c < 3; ++c) {
    pass.exposure[c] = calibration.exposure[c];
    // Gains stay at the profile's default, while offsets and exposures are taken from the
    // calibration state.
    pass.afeGain[c] = plan.defaults.afeGain[c];
    pass.afeOffset[c] = calibration.afeOffset[c];
  }
  return pass;
}

}  // namespace kvr
