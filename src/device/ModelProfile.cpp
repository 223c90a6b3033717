/*
 * Builds the constant description of the default scanner model and answers questions about a
 * model's resolutions. The literals form a compile-time profile that lacks its resolution table;
 * the first call to DefaultModelProfile copies it, adds the table and the fallback exposures, and
 * keeps the result for the life of the program. The lookups work on whatever profile they are
 * given and hold no state. BandRowOf and CalibrationBandFor pick a row by its position, so they
 * rely on the rows standing by falling dpi.
 */
#include "device/ModelProfile.h"

#include "device/MotorCurves.h"

namespace kvr {

namespace {

// Offset-search index to AFE offset code: 255..0 for the first half, then
// 256..511. Bit 8 marks the second half and the low eight bits are a
// magnitude, so a rising index lowers the dark level across the whole range.
constexpr std::array<uint16_t, 512> MakeOffsetDacMap() {
  std::array<uint16_t, 512> map{};
  // Index 0 gives 255, 127 gives 128 and 255 gives 0; from there 256 gives 256 and 511 gives 511.
  // Codes 0 and 256 both have magnitude zero, so the step between the halves changes only bit 8.
  for (uint16_t i = 0; i < 512; ++i) map[i] = i < 256 ? static_cast<uint16_t>(255 - i) : i;
  return map;
}

// The default register image, written in this order (0x33 before 0x32).
constexpr std::array<RegisterSetting, 117> kInitialRegisters{{
    // Pass control, output format, sensor and clock setup.
    {0x01, 0x00}, {0x02, 0x78}, {0x03, 0x9F}, {0x04, 0x02}, {0x05, 0x40}, {0x06, 0x10},
    {0x08, 0x00}, {0x09, 0x08}, {0x0A, 0x40}, {0x0B, 0x8A}, {0x0C, 0x02}, {0x11, 0x00},
    {0x12, 0x00}, {0x13, 0x1F}, {0x14, 0x30}, {0x16, 0x00}, {0x17, 0x00}, {0x18, 0x08},
    {0x19, 0x00}, {0x1A, 0x2E}, {0x1B, 0x00}, {0x1C, 0x00}, {0x1D, 0x20}, {0x1E, 0x10},
    {0x1F, 0x00}, {0x20, 0x03}, {0x21, 0x00}, {0x22, 0x56}, {0x25, 0x00}, {0x26, 0x00},
    {0x27, 0x00}, {0x28, 0x00}, {0x29, 0x40}, {0x2A, 0x00}, {0x2B, 0xF0}, {0x2C, 0x04},
    {0x2D, 0xB0}, {0x2E, 0x80}, {0x2F, 0x80},
    // Motor control.
    {0x30, 0xE0}, {0x31, 0x00}, {0x33, 0x0F}, {0x32, 0x69}, {0x34, 0x00}, {0x35, 0x7F},
    {0x36, 0x0F}, {0x37, 0x00}, {0x38, 0xE0}, {0x39, 0x00}, {0x3D, 0x00}, {0x3E, 0x00},
    {0x3F, 0x01},
    // Sensor timing and front-end sampling.
    {0x52, 0x0B}, {0x53, 0x01}, {0x54, 0x03}, {0x55, 0x05}, {0x56, 0x07}, {0x57, 0x09},
    {0x58, 0x09}, {0x59, 0x09}, {0x5A, 0x1B}, {0x5B, 0x00}, {0x5C, 0x80}, {0x5F, 0x30},
    {0x60, 0x00}, {0x61, 0x01},
    // Line period, pixel window and light-source on-times.
    {0x7D, 0x00}, {0x7E, 0x55}, {0x7F, 0xF0}, {0x80, 0x00}, {0x81, 0x3C}, {0x82, 0x00},
    {0x83, 0x00}, {0x84, 0x14}, {0x85, 0x00}, {0x86, 0x27}, {0x87, 0xEC}, {0x88, 0x00},
    {0x89, 0x52}, {0x8A, 0x00}, {0x8B, 0x07}, {0x8C, 0xD0}, {0x8E, 0x0F}, {0x8F, 0xA0},
    {0x90, 0x00}, {0x91, 0x17}, {0x92, 0x70}, {0x93, 0x00}, {0x94, 0x00}, {0x95, 0x00},
    {0x96, 0x00}, {0x97, 0x00}, {0x98, 0x00}, {0x9B, 0x7F}, {0x9C, 0x7F}, {0x9F, 0x00},
    // Motor step tables: step types, lengths and the motor phase.
    {0xA1, 0x90}, {0xA2, 0x00}, {0xA3, 0x01}, {0xA4, 0x00}, {0xA5, 0x04}, {0xA6, 0x00},
    {0xA7, 0xF0}, {0xA8, 0x00}, {0xA9, 0xF0}, {0xAA, 0x00}, {0xAB, 0x04}, {0xAC, 0x00},
    {0xAD, 0x01}, {0xAE, 0x00}, {0xAF, 0x04}, {0xB0, 0x00}, {0xB1, 0x01}, {0xB8, 0x00},
    {0xB9, 0x00},
    // Gamma table control.
    {0xBD, 0x00}, {0xBE, 0x00},
}};

// Equal to the mode sets below except in register 1, which is 0x08 here and 0x0B or 0x0A there.
constexpr std::array<AfeSetting, 8> kInitialAfeRegisters{{
    {0, 0x68}, {1, 0x08}, {2, 0x2F}, {3, 0x2F}, {4, 0x2F}, {5, 0x00}, {6, 0x00}, {7, 0x00},
}};

// The sensor-mode register set; the four pixel dividers share it.
constexpr std::array<RegisterSetting, 37> kModeRegisterSet{{
    {0x05, 0x00}, {0x16, 0x00}, {0x18, 0x00}, {0x1A, 0x0E}, {0x1C, 0x20}, {0x21, 0x00},
    {0x22, 0x56}, {0x52, 0x08}, {0x53, 0x0A}, {0x54, 0x04}, {0x55, 0x06}, {0x56, 0x00},
    {0x57, 0x02}, {0x58, 0x02}, {0x59, 0x02}, {0x5A, 0x42}, {0x5C, 0x40}, {0x5F, 0x00},
    {0x60, 0x00}, {0x61, 0x00}, {0x70, 0x04}, {0x71, 0x06}, {0x72, 0x07}, {0x73, 0x08},
    {0x74, 0x00}, {0x75, 0x00}, {0x76, 0x00}, {0x77, 0x00}, {0x78, 0x07}, {0x79, 0xFC},
    {0x7A, 0x03}, {0x7B, 0xFF}, {0x7C, 0xFF}, {0x3B, 0x00}, {0x30, 0xE0}, {0x33, 0x0E},
    {0x37, 0x00},
}};

// AFE sets for pixel dividers 1, 2 and 4.
constexpr std::array<std::array<AfeSetting, 8>, 3> kModeAfeSets{{
    {{{0, 0x68}, {1, 0x0B}, {2, 0x2F}, {3, 0x2F}, {4, 0x2F}, {5, 0x00}, {6, 0x00}, {7, 0x00}}},
    {{{0, 0x68}, {1, 0x0A}, {2, 0x2F}, {3, 0x2F}, {4, 0x2F}, {5, 0x00}, {6, 0x00}, {7, 0x00}}},
    {{{0, 0x68}, {1, 0x0A}, {2, 0x2F}, {3, 0x2F}, {4, 0x2F}, {5, 0x00}, {6, 0x00}, {7, 0x00}}},
}};

// SensorModeCode returns 0 for an unknown resolution, so no code here may be 0, and each must fit
// the two bits of the SensorResolution field. The profile's span points at this array, which
// therefore needs static storage.
constexpr SensorMode kSensorModes[] = {{.resolution = 1200, .code = 1}, {.resolution = 2400, .code = 2}};

// Not usable by itself: resolutions is empty and otherExposures null until WithTable fills them.
// Some values must agree: index 127 maps to 255 - 127 = 128, which is defaultAfeOffset, and
// idleSensorResolution has to be one of kSensorModes.
constexpr ModelProfile kDefaultProfile{
    .offsetDacMap = MakeOffsetDacMap(),
    .mainClockMhz = 48,
    .auxClockMhz = 48,
    .timingDivider = 12,
    .shadingGainSelect = 4,
    .register0BLowBits = 4,
    .register08Select = 1,
    .initialRegisters = kInitialRegisters,
    .initialAfeRegisters = kInitialAfeRegisters,
    .motorTableAddress = {0x10000000, 0x10004000, 0x10008000, 0x1000C000, 0x10010000},
    .motorTableGranule = 4,
    .motorTableMaxEntries = 8192,
    .motorStepsPerInch = 600,
    .moveStepMode = 2,
    .scanMotorCode = 1,
    .moveMotorCode = 1,
    .moveSpeed = 1500.0f,
    .modeRegisterSets = {kModeRegisterSet, kModeRegisterSet, kModeRegisterSet, kModeRegisterSet},
    .modeAfeSets = kModeAfeSets,
    .fastMotorCurve = {kFastMotorCurveCount, kFastMotorCurveSpeeds},
    .slowMotorCurve = {kSlowMotorCurveCount, kSlowMotorCurveSpeeds},
    .sensorModes = kSensorModes,
    .idleSensorResolution = 1200,
    .resolutions = {},
    .otherExposures = nullptr,
    .calibrationStepMode = 8,
    .shadingPassResolution = 600,
    // The speed of a 600 dpi line (4 000 000 / 10 908).
    .shadingScanSpeed = 366.70334f,
    .defaultAfeGain = 41,
    .defaultAfeOffset = 128,
    .defaultAfeOffsetIndex = 127,
};

// The table lives in its own file; the profile is completed at start-up.
ModelProfile WithTable(ModelProfile profile) {
  // The span and the pointer refer to static constants, so copying a profile copies no rows and
  // both stay valid.
  profile.resolutions = Nq4471Resolutions();
  profile.otherExposures = &Nq4471OtherExposures();
  return profile;
}

}  // namespace

const ModelProfile& DefaultModelProfile() {
  // Initialised once, on the first call, with other threads waiting until it is done. Device's
  // member initialiser calls this function, so even a Device created during static initialisation
  // gets a completed profile.
  static const ModelProfile profile = WithTable(kDefaultProfile);
  return profile;
}

// Compares for equality, so 500 gives null and not the 400 or 600 row. The pointer leads into the
// profile's own table.
const ResolutionRow* ResolutionRowOf(const ModelProfile& profile, uint32_t dpi) {
  for (const ResolutionRow& row : profile.resolutions)
    if (row.dpi == dpi) return &row;
  return nullptr;
}

// With rows by falling dpi, the first one not above the request is the closest. 1000 passes over
// 2400 and 1200 and stops at 600; 150 gives null, because the 100 row has no geometry and is
// skipped.
const ResolutionRow* BandRowOf(const ModelProfile& profile, uint32_t dpi) {
  for (const ResolutionRow& row : profile.resolutions)
    if (row.geometry != nullptr && dpi >= row.dpi) return &row;
  return nullptr;
}

// Falls back to the shared defaults both when dpi has no row (500) and when its row has no
// exposures (300); it does not borrow from a neighbouring row. The profile's otherExposures must
// be set, since it is dereferenced untested.
const ExposureDefaults& ExposuresForResolution(const ModelProfile& profile, uint32_t dpi) {
  const ResolutionRow* row = ResolutionRowOf(profile, dpi);
  return row != nullptr && row->exposures != nullptr ? *row->exposures : *profile.otherExposures;
}

// The table must have at least one row, and the chosen row must have a calibration.
const CalibrationBand& CalibrationBandFor(const ModelProfile& profile, uint32_t dpi) {
  const ResolutionRow* chosen = &profile.resolutions.front();
  // Runs to the end without stopping: each later match has a lower dpi, so the last one kept is
  // the lowest at or above the request. 700 keeps 2400, then 1200; 350 ends on the 400 row, which
  // calibrates at 600; 3000 matches nothing and leaves the first row.
  for (const ResolutionRow& row : profile.resolutions)
    if (row.dpi >= dpi) chosen = &row;
  return *chosen->calibration;
}

// Having a row is not enough: 400 has one without a pass and 100 one for calibration only, so both
// give false.
bool ImageScanResolution(const ModelProfile& profile, uint32_t dpi) {
  const ResolutionRow* row = ResolutionRowOf(profile, dpi);
  return row != nullptr && row->passes == PassUse::ImageAndCalibration;
}

uint8_t SensorModeCode(const ModelProfile& profile, int32_t resolution) {
  for (const SensorMode& mode : profile.sensorModes)
    if (mode.resolution == resolution) return mode.code;
  return 0;
}

}  // namespace kvr
