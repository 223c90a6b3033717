#include "calibration/Calibration.h"

#include <iterator>

#include "api/ScanSettings.h"
#include "calibration/ReferenceCapture.h"
#include "calibration/Searches.h"
#include "calibration/ShadingTables.h"
#include "device/ControllerStatus.h"
#include "engine/MotorTables.h"

namespace kvr {

namespace {

// The four calibration resolutions, matching the sensor's resolution bands,
// with their raw geometry, the pre-move onto the white strip and the lines
// of the white capture. A scan resolution above `above` uses the row.
struct CalibrationBand {
  uint32_t above;
  uint32_t calibrationResolution;
  int32_t pixelOffset;
  int32_t segmentPixels;
  int32_t rawPixels;
  int32_t preMoveSteps;  // full motor steps away from home
  int32_t whiteLines;
};
constexpr CalibrationBand kCalibrationBands[] = {
    {1200, 2400, 2136, 10368, 31104, 250, 120},
    {600, 1200, 1068, 5184, 15552, 250, 39},
    {300, 600, 534, 2592, 7776, 250, 89},
    {0, 300, 267, 1296, 3888, 225, 113},
};

constexpr float kPreMoveStepsPerSecond = 800.0f;
constexpr int32_t kDarkLines = 10;
constexpr uint32_t kLeadingPixels = 6;
// The calibration window spans 3596 pixels at 300 dpi.
constexpr uint32_t kCalibrationWidthAt300 = 3596;

const CalibrationBand& BandFor(uint32_t resolution) {
  for (const CalibrationBand& band : kCalibrationBands)
    if (resolution > band.above) return band;
  return kCalibrationBands[std::size(kCalibrationBands) - 1];
}

// The searches always run as single 8-bit colour lines.
void SetForSearch(ScanSettings& working) {
  working.isGrey = 0;
  working.bitsPerSample = 8;
  working.lineCount = 1;
  working.rawLineBytes = 3 * static_cast<uint32_t>(working.rawPixels);
}

// The references are measured in 16 bits in the scan's own mode.
void SetForReference(ScanSettings& working, int32_t storedIsGrey, int32_t lines) {
  working.isGrey = storedIsGrey;
  working.bitsPerSample = 16;
  working.lineCount = lines;
  working.rawLineBytes = (storedIsGrey == 0 ? 6u : 2u) * static_cast<uint32_t>(working.rawPixels);
}

const uint16_t* Samples(const ReferenceLine& line) { return line ? line->data() : nullptr; }

}  // namespace

int RunCalibration() {
  // Every step works on this copy; the stored record changes only at the
  // write-back, so a calibration that stops early leaves it as it was and
  // its new references go with the copy.
  ScanSettings working = StoredSettings;
  const CalibrationBand& band = BandFor(StoredSettings.resolution);
  working.resolution = band.calibrationResolution;
  working.pixelOffset = band.pixelOffset;
  working.segmentPixels = band.segmentPixels;
  working.rawPixels = band.rawPixels;
  working.pixelsPerLine =
      static_cast<int32_t>(band.calibrationResolution * kCalibrationWidthAt300 / 300);

  if (!MoveCarriage(kPreMoveStepsPerSecond, band.preMoveSteps, kAwayFromHome)) return 0;
  WaitMotorIdle();

  SetForSearch(working);
  if (!SearchAfeOffsets(working)) return 0;
  SetForSearch(working);
  if (!SearchExposures(working)) return 0;
  SetForReference(working, StoredSettings.isGrey, band.whiteLines);
  if (!CaptureWhiteReference(working)) return 0;
  SetForReference(working, StoredSettings.isGrey, kDarkLines);
  if (!CaptureDarkReference(working)) return 0;

  for (int c = 0; c < 3; ++c) {
    StoredSettings.afeOffset[c] = working.afeOffset[c];
    StoredSettings.exposure[c] = working.exposure[c];
  }
  const uint16_t rawPixels = static_cast<uint16_t>(working.rawPixels);
  if (working.isGrey == 0) {
    // Replacing the stored references releases the previous ones.
    for (int c = 0; c < 3; ++c) {
      StoredSettings.whiteReference[c] = working.whiteReference[c];
      StoredSettings.darkReference[c] = working.darkReference[c];
    }
    // Components 0, 1, 2 are raw planes 1, 2, 0; the tables go by plane.
    return UploadColourShading(
        Samples(working.whiteReference[2]), Samples(working.whiteReference[0]),
        Samples(working.whiteReference[1]), Samples(working.darkReference[2]),
        Samples(working.darkReference[0]), Samples(working.darkReference[1]), rawPixels,
        kLeadingPixels);
  }
  StoredSettings.whiteReferenceGrey = working.whiteReferenceGrey;
  StoredSettings.darkReferenceGrey = working.darkReferenceGrey;
  return UploadGreyShading(Samples(working.whiteReferenceGrey),
                           Samples(working.darkReferenceGrey), rawPixels, kLeadingPixels);
}

}  // namespace kvr
