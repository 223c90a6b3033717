// The plan of one scan: every number a scan derives, derived once from the
// stored request and the model profile (PlanScan). Calibration, the job
// builders, scan programming, the cache writer and delivery take the plan,
// or the part of it they need, and nothing else derived.
#pragma once

#include <cstdint>

#include "api/ScanRequest.h"
#include "device/ModelProfile.h"
#include "engine/JobBuilders.h"
#include "engine/PassFormat.h"
#include "engine/PixelFormats.h"

namespace kvr {

// The front-end and exposure values an accepted call sets: the starting
// points of calibration and the values of passes it has not refined.
struct FrontEndDefaults {
  uint16_t afeGain[3] = {0, 0, 0};
  uint16_t afeOffset[3] = {0, 0, 0};
  uint16_t afeOffsetIndex[3] = {0, 0, 0};  // offset search start, into offsetDacMap
  float linePeriod = 0.0f;                 // ms
  float exposure[3] = {0.0f, 0.0f, 0.0f};  // ms
  float exposureLimit = 0.0f;              // ms, upper bound of the exposure search
};

// The line cache's blocks: their size and how many raw lines one holds.
struct CacheBlocks {
  uint32_t blockBytes = 0;
  uint32_t linesPerBlock = 0;
};

// Where the delivered pixels lie in a raw line, and one delivered line.
struct DeliveredWindow {
  uint32_t firstPixel = 0;  // within a plane of the raw line
  uint32_t pixels = 0;
  uint32_t lineBytes = 0;
};

// How the scan is calibrated: in the band's resolution row and raw window,
// in the scan's own colour or grey for the references.
struct CalibrationPlan {
  const ResolutionRow* row = nullptr;
  CalibrationBand band{};
  bool grey = false;
  FrontEndDefaults start{};  // offsets and exposures come from the calibration state
};

struct ScanPlan {
  const ResolutionRow* row = nullptr;  // of the scan's resolution
  const PixelFormat* format = nullptr;
  RawLineGeometry raw{};               // of the resolution's band
  PassFormat imagePass{};              // the raw lines the image pass sends: the one raw line length
  DeliveredWindow window{};
  uint32_t lineCount = 0;
  int32_t topOffset = 0;
  int32_t gamma = 0;
  FrontEndDefaults defaults{};
  CacheBlocks cache{};
  int32_t sensorResolution = 0;  // sensor mode of the scan
  CalibrationPlan calibration{};
};

// The defaults an accepted call `accepted` sets.
FrontEndDefaults FrontEndDefaultsOf(const ModelProfile& profile, const RequestedScan& accepted);
// The cache blocks of the request's accepted call; all zero without one.
CacheBlocks CacheBlocksOf(const ScanRequest& request, const ModelProfile& profile);

// 1 when the request describes a scan that can run: an accepted call whose
// band, pixel format, left edge and width the later calls kept (a call
// refused for its mode keeps the accepted call's raw line under its own
// area), a resolution the image pass can be built at, a positive line
// count and a window inside the raw line (left >= 0, left + band origin +
// width <= raw pixels) and an area on the glass (0 <= top, top + line
// count <= GlassLines), all sums formed in 64 bits. StartScan refuses
// anything else before any device work.
int RequestIsScannable(const ScanRequest& request, const ModelProfile& profile);

// Lines of the glass's length at `resolution`.
int64_t GlassLines(uint32_t resolution);

// The plan of `request`; false (plan untouched) when the request describes
// no scan that can run.
bool PlanScan(const ScanRequest& request, const ModelProfile& profile, ScanPlan* plan);

// The calibration of a scan of `request` (part of its plan); no row when
// the profile has none for the calibration's resolution.
CalibrationPlan CalibrationPlanOf(const ScanRequest& request, const ModelProfile& profile);

// The image pass of `plan` with the offsets and exposures of `calibration`.
PassSettings ImagePassOf(const ScanPlan& plan, const CalibrationState& calibration);

}  // namespace kvr
