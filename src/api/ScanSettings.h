// The scan the caller asked for and everything derived from it: pixel
// format, scan area, the raw line geometry of the resolution band and the
// default front-end and exposure values (ScanSettings, the request the
// library object stores at SetParameter and nothing changes afterwards),
// and what calibration refines and keeps from one scan to the next
// (CalibrationState). A scan runs with the request over the calibration
// state (WithCalibration), plus its progress callback.
#pragma once

#include <KVRScanSDK.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace kvr {

// A calibration reference line: one unsigned 16-bit value per raw sample
// position of one plane. Shared ownership: the calibration state, the
// calibration's working copy, a scan's settings and the shading upload may
// hold the same line; it is released with its last holder.
using ReferenceLine = std::shared_ptr<std::vector<uint16_t>>;

struct ScanSettings {
  int32_t isGrey = 0;
  int32_t bitsPerPixel = 0;
  int32_t bitsPerSample = 0;
  uint32_t resolution = 0;
  int32_t leftOffset = 0;
  int32_t topOffset = 0;
  int32_t pixelsPerLine = 0;
  int32_t lineCount = 0;
  int32_t bytesPerLine = 0;
  int32_t gamma = 0;
  int32_t pixelOffset = 0;
  int32_t originOffset = 0;
  ProgressCallback progressCallback = nullptr;
  int32_t segmentPixels = 0;
  int32_t rawPixels = 0;
  uint32_t rawLineBytes = 0;
  uint16_t afeGain[3] = {0, 0, 0};
  // afeOffset, exposure and the references: in a request the defaults (no
  // references); in a scan's settings those of the calibration state.
  uint16_t afeOffset[3] = {0, 0, 0};
  uint16_t afeOffsetIndex[3] = {0, 0, 0};
  float linePeriod = 0.0f;
  float exposure[3] = {0.0f, 0.0f, 0.0f};
  float exposureLimit = 0.0f;
  ReferenceLine whiteReference[3];  // raw planes 1, 2, 0
  ReferenceLine darkReference[3];   // raw planes 1, 2, 0
  ReferenceLine whiteReferenceGrey;
  ReferenceLine darkReferenceGrey;
};

// What calibration refines and the next scan's calibration starts from:
// the front-end offsets and exposures (reset to the defaults by a
// SetParameter that gets as far as deriving them) and the references of
// the last calibration of each kind (kept until the next one replaces them).
struct CalibrationState {
  uint16_t afeOffset[3] = {0, 0, 0};
  float exposure[3] = {0.0f, 0.0f, 0.0f};
  ReferenceLine whiteReference[3];  // raw planes 1, 2, 0
  ReferenceLine darkReference[3];   // raw planes 1, 2, 0
  ReferenceLine whiteReferenceGrey;
  ReferenceLine darkReferenceGrey;
};

// The settings a scan runs with: `request` with the offsets, exposures and
// references of `calibration`.
inline ScanSettings WithCalibration(const ScanSettings& request,
                                    const CalibrationState& calibration) {
  ScanSettings settings = request;
  for (int c = 0; c < 3; ++c) {
    settings.afeOffset[c] = calibration.afeOffset[c];
    settings.exposure[c] = calibration.exposure[c];
    settings.whiteReference[c] = calibration.whiteReference[c];
    settings.darkReference[c] = calibration.darkReference[c];
  }
  settings.whiteReferenceGrey = calibration.whiteReferenceGrey;
  settings.darkReferenceGrey = calibration.darkReferenceGrey;
  return settings;
}

// SetParameter's work on the library object's records: derives the new
// request from the previous one (a request refused for its mode or
// resolution keeps the fields it did not reach, as the record always has)
// and, once the defaults are derived, resets the calibration's offsets and
// exposures to them.
struct ModelProfile;
int StoreRequest(const ModelProfile& profile, ScanSettings& request,
                 CalibrationState& calibration, int32_t mode,
                 uint32_t resolution, int32_t left, int32_t top, int32_t pixelsPerLine,
                 int32_t lineCount, int32_t gamma);
// The geometry GetParameter reports for `request`; 0 when it holds none.
int ReportGeometry(const ScanSettings& request, int32_t* resolution, int32_t* pixelsPerLine,
                   int32_t* bytesPerLine, int32_t* lineCount, int32_t* linesPerBlock);

// The export SetParameter with its fixed gamma (16) as the seventh value,
// and GetParameter, on the library object's request.
int SetParameter(int32_t mode, uint32_t resolution, int32_t left, int32_t top,
                 int32_t pixelsPerLine, int32_t lineCount, int32_t gamma);
int GetParameter(int32_t* resolution, int32_t* pixelsPerLine, int32_t* bytesPerLine,
                 int32_t* lineCount, int32_t* linesPerBlock);

constexpr uint32_t kCacheBlockBytes = 1048576;
// Raw lines that one cache block holds; 0 while the settings hold no geometry.
inline uint32_t LinesPerBlock(const ScanSettings& settings) {
  return settings.rawLineBytes == 0 ? 0 : kCacheBlockBytes / settings.rawLineBytes;
}

}  // namespace kvr
