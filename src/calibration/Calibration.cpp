#include "calibration/Calibration.h"

#include "api/ScanSettings.h"
#include "calibration/ReferenceCapture.h"
#include "calibration/Searches.h"
#include "calibration/ShadingTables.h"
#include "device/ControllerStatus.h"
#include "engine/MotorTables.h"
#include "device/ResolutionTable.h"

namespace kvr {

namespace {

constexpr float kPreMoveStepsPerSecond = 800.0f;
constexpr int32_t kDarkLines = 10;
constexpr uint32_t kLeadingPixels = 6;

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

int RunCalibration(Device& device, const ScanSettings& request, const CalibrationBand& band,
                   CalibrationState& state) {
  // Every step works on this copy; the state changes only at the
  // write-back, so a calibration that stops early leaves it as it was and
  // its new references go with the copy.
  ScanSettings working = WithCalibration(request, state);
  // The scan's calibration band: its resolution, raw window, pre-move and
  // white lines.
  working.resolution = band.resolution;
  working.pixelOffset = band.pixelOffset;
  working.segmentPixels = band.segmentPixels;
  working.rawPixels = band.rawPixels;
  working.pixelsPerLine = band.pixelsPerLine;

  if (!MoveCarriage(device, kPreMoveStepsPerSecond, band.preMoveSteps, kAwayFromHome)) return 0;
  WaitMotorIdle(device);

  SetForSearch(working);
  if (!SearchAfeOffsets(device, working)) return 0;
  SetForSearch(working);
  if (!SearchExposures(device, working)) return 0;
  SetForReference(working, request.isGrey, band.whiteLines);
  if (!CaptureWhiteReference(device, working)) return 0;
  SetForReference(working, request.isGrey, kDarkLines);
  if (!CaptureDarkReference(device, working)) return 0;

  for (int c = 0; c < 3; ++c) {
    state.afeOffset[c] = working.afeOffset[c];
    state.exposure[c] = working.exposure[c];
  }
  const uint16_t rawPixels = static_cast<uint16_t>(working.rawPixels);
  if (working.isGrey == 0) {
    // Replacing the stored references releases the previous ones.
    for (int c = 0; c < 3; ++c) {
      state.whiteReference[c] = working.whiteReference[c];
      state.darkReference[c] = working.darkReference[c];
    }
    // Components 0, 1, 2 are raw planes 1, 2, 0; the tables go by plane.
    return UploadColourShading(device, Samples(working.whiteReference[2]),
                               Samples(working.whiteReference[0]),
                               Samples(working.whiteReference[1]),
                               Samples(working.darkReference[2]), Samples(working.darkReference[0]),
                               Samples(working.darkReference[1]), rawPixels, kLeadingPixels);
  }
  state.whiteReferenceGrey = working.whiteReferenceGrey;
  state.darkReferenceGrey = working.darkReferenceGrey;
  return UploadGreyShading(device, Samples(working.whiteReferenceGrey),
                           Samples(working.darkReferenceGrey), rawPixels, kLeadingPixels);
}

}  // namespace kvr
