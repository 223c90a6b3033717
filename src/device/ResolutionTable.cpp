/*
 * Holds the resolution data of the NQ4471 as constants, gathered into one table with a row per
 * dpi. A row points to its geometry, exposures and calibration, so rows can share them: 400
 * calibrates with the 600 data, and 300, 200 and 100 use one calibration. A null geometry makes
 * the band lookup skip the row, and null exposures select the shared defaults. Two accessors hand
 * the table and those defaults to the profile, whose lookups do the searching.
 */
#include "device/ResolutionTable.h"

namespace kvr {
namespace {

using namespace reg;

// 2400 dpi, and every resolution without a tail of its own (the last two
// writes differ).
constexpr TailWrite kTail2400[] = {
    {ResolutionTail35, 1},       {ResolutionTail36High, 1}, {ResolutionTail33High, 0},
    {ResolutionTail4F, 1},       {ResolutionTail68, 0x00},  {ResolutionTail69, 0x6D},
    {ResolutionTail13, 1},       {ResolutionTail12, 7},     {ResolutionTail1E, 0},
};
// The first eight writes equal those of kTail2400; then bit 3 of 0x1E is set instead of cleared,
// and bit 7 of 0x19 is set as well.
constexpr TailWrite kTailOther[] = {
    {ResolutionTail35, 1},       {ResolutionTail36High, 1}, {ResolutionTail33High, 0},
    {ResolutionTail4F, 1},       {ResolutionTail68, 0x00},  {ResolutionTail69, 0x6D},
    {ResolutionTail13, 1},       {ResolutionTail12, 7},     {ResolutionTail1E, 1},
    {ResolutionTail19, 1},
};
// 1200 and 600 dpi differ in the last two writes.
constexpr TailWrite kTail1200[] = {
    {ResolutionTail35, 1},   {ResolutionTail36High, 1}, {ResolutionTail33High, 0},
    {ResolutionTail4F, 0},   {ResolutionTail36Low, 1},  {ResolutionTail33Low, 1},
    {ResolutionTail32, 1},
};
// The zeros at the end are needed writes: the profile's mode register set holds 0x0E for 0x33 and
// its start-up image 0x69 for 0x32, so bit 1 of the one and bit 0 of the other would otherwise
// stay set. A 1200 dpi tail sets both bits too.
constexpr TailWrite kTail600[] = {
    {ResolutionTail35, 1},   {ResolutionTail36High, 1}, {ResolutionTail33High, 0},
    {ResolutionTail4F, 0},   {ResolutionTail36Low, 1},  {ResolutionTail33Low, 0},
    {ResolutionTail32, 0},
};

// A segment is 4.32 times the dpi, here 4.32 × 2400 = 10368 pixels, and the raw line is three
// segments, 31104. Both relations hold for all six geometries.
constexpr RawLineGeometry kGeometry2400{.segmentPixels = 10368, .rawPixels = 31104, .originOffset = 2040};
// The origin offsets do not scale exactly with dpi: half of 2040 is 1020, but the value here is
// 1021. They have to be kept as figures and not computed from one another.
constexpr RawLineGeometry kGeometry1200{.segmentPixels = 5184, .rawPixels = 15552, .originOffset = 1021};
constexpr RawLineGeometry kGeometry600{.segmentPixels = 2592, .rawPixels = 7776, .originOffset = 511};
constexpr RawLineGeometry kGeometry400{.segmentPixels = 1728, .rawPixels = 5184, .originOffset = 340};
constexpr RawLineGeometry kGeometry300{.segmentPixels = 1296, .rawPixels = 3888, .originOffset = 256};
// The lowest geometry in the table, so BandRowOf gives null for a dpi below 200.
constexpr RawLineGeometry kGeometry200{.segmentPixels = 864, .rawPixels = 2592, .originOffset = 170};

constexpr ExposureDefaults kExposures2400{
    .colourLinePeriod = 3.088f, .greyLinePeriod = 9.2369995f, .exposure = {2.62f, 2.62f, 2.62f}};
constexpr ExposureDefaults kExposures1200{
    .colourLinePeriod = 2.583f, .greyLinePeriod = 7.7489996f, .exposure = {1.315f, 1.315f, 0.65f}};
// The grey period agrees with the profile's shadingScanSpeed: at 600 motor steps per inch a 600
// dpi line is one step, and 1000 / 2.727 gives 366.70 steps per second.
constexpr ExposureDefaults kExposures600{
    .colourLinePeriod = 0.909f, .greyLinePeriod = 2.727f, .exposure = {0.65f, 0.65f, 0.32f}};
// The line periods are longer than at 600 dpi although the exposures are the same, so periods
// cannot be interpolated between resolutions.
constexpr ExposureDefaults kExposures400{
    .colourLinePeriod = 1.01f, .greyLinePeriod = 3.03f, .exposure = {0.65f, 0.65f, 0.32f}};
// Serves the 300, 200 and 100 rows, whose exposures are null, and every dpi without a row. The
// three exposures add up to 0.82, within the grey period of 1.161.
constexpr ExposureDefaults kOtherExposures{
    .colourLinePeriod = 0.387f, .greyLinePeriod = 1.161f, .exposure = {0.33f, 0.33f, 0.16f}};

// A scan above 1200 dpi calibrates at 2400, above 600 at 1200, above 300
// at 600, others at 300; the calibration window spans 3596 pixels at 300.
constexpr CalibrationBand kCalibrate2400{.resolution = 2400, .pixelOffset = 2136,
                                         .segmentPixels = 10368, .rawPixels = 31104,
                                         .pixelsPerLine = 8 * 3596, .preMoveSteps = 250,
                                         .whiteLines = 120};
// Segment and raw length repeat the geometry of the same dpi, and the pixel offset is 0.89 times
// the dpi, as in the other bands. Offset plus window stays within the raw line: 1068 + 14384 =
// 15452 of 15552 pixels.
constexpr CalibrationBand kCalibrate1200{.resolution = 1200, .pixelOffset = 1068,
                                         .segmentPixels = 5184, .rawPixels = 15552,
                                         .pixelsPerLine = 4 * 3596, .preMoveSteps = 250,
                                         .whiteLines = 39};
// The 400 row uses this band too, so it covers requests from 301 to 600 dpi. The white line count
// does not follow the dpi (39 at 1200, 89 here, 113 at 300) and is set for each band.
constexpr CalibrationBand kCalibrate600{.resolution = 600, .pixelOffset = 534,
                                        .segmentPixels = 2592, .rawPixels = 7776,
                                        .pixelsPerLine = 2 * 3596, .preMoveSteps = 250,
                                        .whiteLines = 89};
// CalibrationBandFor reaches this band for every request up to 300 dpi. Its pre-move is 225 steps,
// where the other bands have 250.
constexpr CalibrationBand kCalibrate300{.resolution = 300, .pixelOffset = 267,
                                        .segmentPixels = 1296, .rawPixels = 3888,
                                        .pixelsPerLine = 3596, .preMoveSteps = 225,
                                        .whiteLines = 113};

// By falling dpi. Scans up to 300 dpi run the sensor at 1200 dpi and step
// in quarter steps, finer ones at 2400 dpi in eighth steps. 400 dpi has a
// band and exposures but no pass; 100 dpi serves calibration passes only.
constexpr ResolutionRow kRows[] = {
    {.dpi = 2400,
     .geometry = &kGeometry2400,
     .exposures = &kExposures2400,
     .passes = PassUse::ImageAndCalibration,
     .pixelDivider = 1,
     .tail = kTail2400,
     .image = {.feedFixedPart = 0,
                .feedTopOffsetFactor = 4800.0f,
                .motorCode = 0,
                .extraLinePeriods = 0,
                .sensorResolution = 2400,
                .stepMode = 8},
     .calibration = &kCalibrate2400},
    {.dpi = 1200,
     .geometry = &kGeometry1200,
     .exposures = &kExposures1200,
     .passes = PassUse::ImageAndCalibration,
     .pixelDivider = 2,
     .tail = kTail1200,
     .image = {.feedFixedPart = 1140,
                .feedTopOffsetFactor = 4800.0f,
                .motorCode = 0,
                .extraLinePeriods = 0,
                .sensorResolution = 2400,
                .stepMode = 8},
     .calibration = &kCalibrate1200},
    {.dpi = 600,
     .geometry = &kGeometry600,
     .exposures = &kExposures600,
     .passes = PassUse::ImageAndCalibration,
     .pixelDivider = 4,
     .tail = kTail600,
     .image = {.feedFixedPart = 1310,
                .feedTopOffsetFactor = 4800.0f,
                .motorCode = 2,
                .extraLinePeriods = 0,
                .sensorResolution = 2400,
                .stepMode = 8},
     .calibration = &kCalibrate600},
    {.dpi = 400,
     .geometry = &kGeometry400,
     .exposures = &kExposures400,
     .passes = PassUse::None,
     .pixelDivider = 4,
     .tail = kTailOther,
     .image = {.feedFixedPart = 1220,
                .feedTopOffsetFactor = 4800.0f,
                .motorCode = 2,
                .extraLinePeriods = 0,
                .sensorResolution = 2400,
                .stepMode = 8},
     .calibration = &kCalibrate600},
    {.dpi = 300,
     .geometry = &kGeometry300,
     .exposures = nullptr,
     .passes = PassUse::ImageAndCalibration,
     .pixelDivider = 4,
     .tail = kTailOther,
     .image = {.feedFixedPart = 890,
                .feedTopOffsetFactor = 2400.0f,
                .motorCode = 2,
                .extraLinePeriods = 1,
                .sensorResolution = 1200,
                .stepMode = 4},
     .calibration = &kCalibrate300},
    {.dpi = 200,
     .geometry = &kGeometry200,
     .exposures = nullptr,
     .passes = PassUse::ImageAndCalibration,
     .pixelDivider = 4,
     .tail = kTailOther,
     .image = {.feedFixedPart = 840,
                .feedTopOffsetFactor = 2400.0f,
                .motorCode = 2,
                .extraLinePeriods = 1,
                .sensorResolution = 1200,
                .stepMode = 4},
     .calibration = &kCalibrate300},
    {.dpi = 100,
     .geometry = nullptr,
     .exposures = nullptr,
     .passes = PassUse::CalibrationOnly,
     .pixelDivider = 4,
     .tail = kTailOther,
     .image = {.feedFixedPart = 840,
                .feedTopOffsetFactor = 2400.0f,
                .motorCode = 2,
                .extraLinePeriods = 1,
                .sensorResolution = 1200,
                .stepMode = 4},
     .calibration = &kCalibrate300},
};

}  // namespace

// A new row must keep the falling dpi order that the lookups depend on. Within a row,
// feedTopOffsetFactor is the profile's motorStepsPerInch times stepMode, 600 × 8 = 4800 or 600 × 4
// = 2400, so the two change together. The image's sensorResolution must be one of the profile's
// sensor modes.
std::span<const ResolutionRow> Nq4471Resolutions() { return kRows; }
// The profile stores the address of this object, so it must stay a static constant and never
// become a local.
const ExposureDefaults& Nq4471OtherExposures() { return kOtherExposures; }

}  // namespace kvr
