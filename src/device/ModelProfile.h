// Everything particular to a scanner model, as data: clock figures,
// register and AFE images, sensor-mode sets, the motor table memory map, the
// motor speed curves, the offset map and the resolutions it knows. The
// device carries the profile of the model it drives (Device::profile, the
// NQ4471's unless a test gives another); every stage reads the model from
// there, so a second model is a second profile and not new code. Constant:
// what a scan chooses per use (the sensor resolution, the step mode)
// travels in its plan and jobs.
#pragma once

#include <array>
#include <cstdint>

#include "device/RegisterProtocol.h"
#include "device/ResolutionTable.h"

namespace kvr {

struct AfeSetting {
  uint8_t number;  // AFE register 0..7
  uint8_t value;   // written as the low data byte, high byte 0
};

struct MotorCurve {
  uint32_t count;
  const float* speeds;  // steps per second, strictly rising whole numbers
};

// A sensor resolution of the model and its code in the sensor resolution
// field.
struct SensorMode {
  int32_t resolution;
  uint8_t code;
};

struct ModelProfile {
  std::array<uint16_t, 512> offsetDacMap;
  int32_t mainClockMhz;
  int32_t auxClockMhz;
  int32_t timingDivider;
  int32_t shadingGainSelect;
  uint8_t register0BLowBits;
  int32_t register08Select;
  std::array<RegisterSetting, 117> initialRegisters;
  std::array<AfeSetting, 8> initialAfeRegisters;
  std::array<uint32_t, 5> motorTableAddress;
  int32_t motorTableGranule;
  int32_t motorTableMaxEntries;
  int32_t motorStepsPerInch;
  int32_t moveStepMode;
  int32_t scanMotorCode;
  int32_t moveMotorCode;
  float moveSpeed;
  std::array<std::array<RegisterSetting, 37>, 4> modeRegisterSets;  // pixelDivider 1, 2, 4, 8
  std::array<std::array<AfeSetting, 8>, 3> modeAfeSets;             // pixelDivider 1, 2, 4
  MotorCurve fastMotorCurve;
  MotorCurve slowMotorCurve;
  // The sensor resolutions, and the one the exports that open the device
  // outside a scan start it in.
  std::span<const SensorMode> sensorModes;
  int32_t idleSensorResolution;
  // The resolution table, by falling dpi, and the defaults of resolutions
  // without an exposure row of their own.
  std::span<const ResolutionRow> resolutions;
  const ExposureDefaults* otherExposures;
  // Calibration passes: their step mode, and the vertical resolution and
  // the speed (steps per second) of the shading passes.
  int32_t calibrationStepMode;
  uint16_t shadingPassResolution;
  float shadingScanSpeed;
  // Front-end defaults of a request: the gains, the offset codes and the
  // offset search's starting index (which offsetDacMap maps to that code).
  uint16_t defaultAfeGain;
  uint16_t defaultAfeOffset;
  uint16_t defaultAfeOffsetIndex;
};

// Lookups in a profile's resolution table.
// The row of exactly `dpi`, or null.
const ResolutionRow* ResolutionRowOf(const ModelProfile& profile, uint32_t dpi);
// The row whose geometry serves `dpi`: the band row with the highest dpi not
// above it; null below the lowest.
const ResolutionRow* BandRowOf(const ModelProfile& profile, uint32_t dpi);
// The default line periods and exposures of `dpi`.
const ExposureDefaults& ExposuresForResolution(const ModelProfile& profile, uint32_t dpi);
// The calibration of a scan at `dpi`: that of the lowest row at or above
// it (the highest row above them all).
const CalibrationBand& CalibrationBandFor(const ModelProfile& profile, uint32_t dpi);
// True when an image pass can be built at `dpi`.
bool ImageScanResolution(const ModelProfile& profile, uint32_t dpi);
// The sensor resolution field's code of `resolution`; 0 when the model has
// no such sensor mode.
uint8_t SensorModeCode(const ModelProfile& profile, int32_t resolution);

// DefaultModelProfile(), the NQ4471's profile, is declared with the device
// (device/Device.h), which starts with it.

// Speed above which a table uses the fast curve.
constexpr float kSlowCurveLimit = 2095.0f;

}  // namespace kvr
