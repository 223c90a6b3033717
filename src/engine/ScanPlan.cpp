#include "engine/ScanPlan.h"

#include "engine/JobBuilders.h"
#include "engine/PixelFormats.h"

namespace kvr {

int ScanSettingsAreScannable(const ScanSettings& settings, const ModelProfile& profile) {
  const ScanSettings& s = settings;
  const PixelFormat* format = FormatOfSettings(s);
  if (format == nullptr || format->bitsPerPixel != s.bitsPerPixel) return 0;

  // Only resolutions the image pass can be built for are scanned.
  if (!ImageScanResolution(profile, s.resolution)) return 0;

  // The derived geometry must be the one of this resolution and format: a
  // later SetParameter refused for its mode stores a new resolution over
  // the geometry of the old one.
  const ResolutionRow* bandRow = BandRowOf(profile, s.resolution);
  if (bandRow == nullptr) return 0;
  const RawLineGeometry* band = bandRow->geometry;
  if ( s.segmentPixels != band->segmentPixels ||
      s.rawPixels != band->rawPixels || s.originOffset != band->originOffset)
    return 0;
  const int64_t rawLineBytes = int64_t{band->rawPixels} * format->bytesPerPixel;
  if (s.rawLineBytes == 0 || int64_t{s.rawLineBytes} != rawLineBytes) return 0;

  if (s.lineCount <= 0 || s.pixelsPerLine <= 0 || s.leftOffset < 0) return 0;
  const int64_t pixelOffset = int64_t{s.leftOffset} + band->originOffset;
  if (int64_t{s.pixelOffset} != pixelOffset) return 0;
  if (pixelOffset + s.pixelsPerLine > band->rawPixels) return 0;
  if (int64_t{s.bytesPerLine} != int64_t{s.pixelsPerLine} * format->bytesPerPixel) return 0;
  // The area lies on the glass: the carriage never runs into its end stop,
  // and the start feed and line count fit their registers.
  if (s.topOffset < 0 || int64_t{s.topOffset} + s.lineCount > GlassLines(s.resolution)) return 0;
  return 1;
}

int64_t GlassLines(uint32_t resolution) {
  return int64_t{KVRSCAN_GLASS_LENGTH_MM} * 10 * resolution / 254;
}

bool PlanScan(const ScanSettings& request, const ModelProfile& profile, ScanPlan* plan) {
  if (!ScanSettingsAreScannable(request, profile)) return false;
  const ResolutionRow* row = ResolutionRowOf(profile, request.resolution);
  if (row == nullptr) return false;
  ScanPlan derived;
  derived.row = row;
  derived.rawLineBytes = request.rawLineBytes;
  derived.linesPerBlock = LinesPerBlock(request);
  derived.sensorResolution = row->image.sensorResolution;
  derived.calibrationStepMode = profile.calibrationStepMode;
  derived.scanStepMode = row->image.stepMode;
  derived.calibration = CalibrationBandFor(profile, request.resolution);
  *plan = derived;
  return true;
}

}  // namespace kvr
