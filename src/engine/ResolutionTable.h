// Everything that depends on the resolution, in one table: one row per
// resolution the library knows. Adding a resolution means adding a row.
//
//   geometry     the raw line of stored settings: a row's geometry serves
//                every resolution from its dpi up to the next row's
//   exposures    default line periods and exposures of exactly this dpi
//                (other resolutions take kOtherExposures)
//   pass         whether image and calibration passes can be built here,
//                with the sensor mode, start feed, resolution tail,
//                motor codes and extra line period of the image pass
//   scan         the sensor resolution and step mode of a scan here
//   calibration  the calibration of a scan at this resolution: its own
//                resolution and raw window, the pre-move and white lines
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvr {

// One write of a resolution tail: bitCount 0 writes the whole register.
struct TailWrite {
  uint16_t index;
  uint8_t firstBit;
  uint8_t bitCount;
  uint8_t value;
};

struct ResolutionGeometry {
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
  int32_t preMoveSteps;  // full motor steps away from home
  int32_t whiteLines;
};

struct ResolutionRow {
  uint32_t dpi;
  bool hasGeometry;
  ResolutionGeometry geometry;
  bool hasExposures;
  ExposureDefaults exposures;
  PassUse passes;
  uint8_t pixelDivider;
  int32_t feedFixedPart;      // start feed K + top / dpi x M of the image pass
  float feedTopOffsetFactor;  // M
  const TailWrite* tail;
  size_t tailLength;
  uint8_t imageMotorCode;    // registers 0x3B/0x3C fields of the image pass
  uint8_t extraLinePeriods;  // of the image pass
  int32_t sensorResolution;  // 1200 or 2400 during a scan at this dpi
  int32_t scanStepMode;      // step mode of the image pass
  CalibrationBand calibration;
};

// Calibration passes step in eighth steps at every resolution.
constexpr int32_t kCalibrationStepMode = 8;

// Defaults of the resolutions without an exposure row of their own.
extern const ExposureDefaults kOtherExposures;

// The row of exactly `dpi`, or null.
const ResolutionRow* ResolutionRowOf(uint32_t dpi);
// The geometry of the band `dpi` falls in: the row with the highest dpi not
// above it; null below the lowest.
const ResolutionGeometry* GeometryForResolution(uint32_t dpi);
// The default line periods and exposures of `dpi`.
const ExposureDefaults& ExposuresForResolution(uint32_t dpi);
// The calibration of a scan at `dpi`: that of the lowest row at or above
// it (the highest row above them all).
const CalibrationBand& CalibrationBandFor(uint32_t dpi);
// True when an image pass can be built at `dpi`.
bool ImageScanResolution(uint32_t dpi);

}  // namespace kvr
