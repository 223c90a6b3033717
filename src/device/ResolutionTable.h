// The resolutions a model knows, one row each, as data of its profile
// (ModelProfile::resolutions). Every field of a row is named:
//
//   dpi          the resolution of the row
//   geometry     the raw line of a request: a row's geometry serves every
//                resolution from its dpi up to the next row's (none: the row
//                is no band of its own)
//   exposures    default line periods and exposures of exactly this dpi
//                (none: the profile's otherExposures)
//   passes       whether image and calibration passes can be built here
//   pixelDivider the sensor mode of a pass at this dpi
//   tail         the register writes that follow the programming of a pass
//   image        the image pass: start feed, motor codes, extra line
//                period, sensor resolution and step mode
//   calibration  how a scan at this dpi is calibrated: the calibration's
//                resolution, raw window, width, pre-move and white lines
//
// Adding a resolution means adding a row to the profile's table (and, if it
// can be scanned, to KVRSCAN_RESOLUTIONS in the public header).
#pragma once

#include <cstdint>
#include <span>

#include "device/Registers.h"

namespace kvr {

// One write of a resolution tail: `value` into `field` (a field of eight
// bits from bit 0 is the whole register).
struct TailWrite {
  RegisterField field;
  uint8_t value;
};

struct RawLineGeometry {
  int32_t segmentPixels;
  int32_t rawPixels;
  int32_t originOffset;  // raw pixel of the scan area's left edge 0
};

struct ExposureDefaults {
  float colourLinePeriod;  // ms
  float greyLinePeriod;    // ms
  float exposure[3];       // ms
};

enum class PassUse : uint8_t { None, CalibrationOnly, ImageAndCalibration };

struct CalibrationBand {
  uint32_t resolution;
  int32_t pixelOffset;
  int32_t segmentPixels;
  int32_t rawPixels;
  int32_t pixelsPerLine;  // width of the calibration window
  int32_t preMoveSteps;   // full motor steps away from home
  int32_t whiteLines;
};

// The image pass at a row's resolution.
struct ImagePassSetup {
  int32_t feedFixedPart;      // start feed K + top / dpi x M
  float feedTopOffsetFactor;  // M
  uint8_t motorCode;          // the fields of registers 0x3B/0x3C after the pass
  uint8_t extraLinePeriods;
  int32_t sensorResolution;   // sensor mode during a scan at this dpi
  int32_t stepMode;           // step mode of the scan table
};

struct ResolutionRow {
  uint32_t dpi;
  const RawLineGeometry* geometry;
  const ExposureDefaults* exposures;
  PassUse passes;
  uint8_t pixelDivider;
  std::span<const TailWrite> tail;
  ImagePassSetup image;
  const CalibrationBand* calibration;
};

// The NQ4471's rows, by falling dpi.
std::span<const ResolutionRow> Nq4471Resolutions();
// Its defaults of the resolutions without an exposure row of their own.
const ExposureDefaults& Nq4471OtherExposures();

}  // namespace kvr
