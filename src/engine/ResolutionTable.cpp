/*
 * Answers per-resolution questions by linear search through one constant table. Passes and
 * exposures need a row of exactly the requested dpi, while geometry rounds down to a row and
 * calibration rounds up, so one dpi can draw on two different rows. Both roundings depend on the
 * rows standing in falling dpi order. Results point into static storage and stay valid for the
 * whole run.
 */
#include "engine/ResolutionTable.h"

#include <iterator>

namespace kvr {
namespace {

constexpr TailWrite kTail2400[] = {
    {0x35, 0, 1, 1},    {0x36, 4, 1, 1}, {0x33, 4, 1, 0}, {0x4F, 3, 1, 1}, {0x68, 0, 0, 0x00},
    {0x69, 0, 0, 0x6D}, {0x13, 5, 3, 1}, {0x12, 5, 3, 7}, {0x1E, 3, 1, 0},
};
// Touches the same fields as kTail600; only the last two values differ, register 0x33 bit 1 and
// register 0x32 bit 0, set here and cleared there.
constexpr TailWrite kTail1200[] = {
    {0x35, 0, 1, 1}, {0x36, 4, 1, 1}, {0x33, 4, 1, 0}, {0x4F, 3, 1, 0},
    {0x36, 1, 1, 1}, {0x33, 1, 1, 1}, {0x32, 0, 1, 1},
};
constexpr TailWrite kTail600[] = {
    {0x35, 0, 1, 1}, {0x36, 4, 1, 1}, {0x33, 4, 1, 0}, {0x4F, 3, 1, 0},
    {0x36, 1, 1, 1}, {0x33, 1, 1, 0}, {0x32, 0, 1, 0},
};
// Every other resolution.
constexpr TailWrite kTailOther[] = {
    {0x35, 0, 1, 1},    {0x36, 4, 1, 1}, {0x33, 4, 1, 0}, {0x4F, 3, 1, 1}, {0x68, 0, 0, 0x00},
    {0x69, 0, 0, 0x6D}, {0x13, 5, 3, 1}, {0x12, 5, 3, 7}, {0x1E, 3, 1, 1}, {0x19, 7, 1, 1},
};

// The grey line period is three times the colour one (3 x 0.387 = 1.161). A change here also
// reaches kOtherExposures.
constexpr ExposureDefaults kLowExposures{0.387f, 1.161f, {0.33f, 0.33f, 0.16f}};

// The calibration bands: a scan above 1200 dpi calibrates at 2400, above
// 600 at 1200, above 300 at 600, others at 300.
constexpr CalibrationBand kCalibrate2400{2400, 2136, 10368, 31104, 250, 120};
constexpr CalibrationBand kCalibrate1200{1200, 1068, 5184, 15552, 250, 39};
constexpr CalibrationBand kCalibrate600{600, 534, 2592, 7776, 250, 89};
// Offsets and widths scale with the resolution (267 / 300 = 2136 / 2400 = 0.89), and rawPixels is
// three times segmentPixels; the last two values follow no such scaling.
constexpr CalibrationBand kCalibrate300{300, 267, 1296, 3888, 225, 113};

// Rows by falling dpi. Scans up to 300 dpi run the sensor at 1200 dpi and
// step in quarter steps, finer ones at 2400 dpi in eighth steps; 400 dpi
// has settings geometry and exposures but no pass; 100 dpi serves
// calibration passes only.
constexpr ResolutionRow kRows[] = {
    {2400,
     true,
     {10368, 31104, 2040},
     true,
     {3.088f, 9.2369995f, {2.62f, 2.62f, 2.62f}},
     PassUse::ImageAndCalibration,
     1,
     0,
     4800.0f,
     kTail2400,
     std::size(kTail2400),
     0,
     0,
     2400,
     8,
     kCalibrate2400},
    {1200,
     true,
     {5184, 15552, 1021},
     true,
     {2.583f, 7.7489996f, {1.315f, 1.315f, 0.65f}},
     PassUse::ImageAndCalibration,
     2,
     1140,
     4800.0f,
     kTail1200,
     std::size(kTail1200),
     0,
     0,
     2400,
     8,
     kCalibrate1200},
    {600,
     true,
     {2592, 7776, 511},
     true,
     {0.909f, 2.727f, {0.65f, 0.65f, 0.32f}},
     PassUse::ImageAndCalibration,
     4,
     1310,
     4800.0f,
     kTail600,
     std::size(kTail600),
     2,
     0,
     2400,
     8,
     kCalibrate600},
    {400,
     true,
     {1728, 5184, 340},
     true,
     {1.01f, 3.03f, {0.65f, 0.65f, 0.32f}},
     PassUse::None,
     4,
     1220,
     4800.0f,
     kTailOther,
     std::size(kTailOther),
     2,
     0,
     2400,
     8,
     kCalibrate600},
    {300,
     true,
     {1296, 3888, 256},
     true,
     kLowExposures,
     PassUse::ImageAndCalibration,
     4,
     890,
     2400.0f,
     kTailOther,
     std::size(kTailOther),
     2,
     1,
     1200,
     4,
     kCalibrate300},
    {200,
     true,
     {864, 2592, 170},
     true,
     kLowExposures,
     PassUse::ImageAndCalibration,
     4,
     840,
     2400.0f,
     kTailOther,
     std::size(kTailOther),
     2,
     1,
     1200,
     4,
     kCalibrate300},
    {100,
     false,
     {0, 0, 0},
     false,
     kLowExposures,
     PassUse::CalibrationOnly,
     4,
     840,
     2400.0f,
     kTailOther,
     std::size(kTailOther),
     2,
     1,
     1200,
     4,
     kCalibrate300},
};

}  // namespace

const ExposureDefaults kOtherExposures = kLowExposures;

const ResolutionRow* ResolutionRowOf(uint32_t dpi) {
  for (const ResolutionRow& row : kRows)
    if (row.dpi == dpi) return &row;
  return nullptr;
}

// The first match wins, which is the highest row not above dpi: 500 takes the 400 row. The 100 row
// is skipped for having no geometry, so 150 gives null.
const ResolutionGeometry* GeometryForResolution(uint32_t dpi) {
  for (const ResolutionRow& row : kRows)
    if (row.hasGeometry && dpi >= row.dpi) return &row.geometry;
  return nullptr;
}

const ExposureDefaults& ExposuresForResolution(uint32_t dpi) {
  const ResolutionRow* row = ResolutionRowOf(dpi);
  // The 100 row exists but has hasExposures false, so it falls back just as an unknown dpi does.
  return row != nullptr && row->hasExposures ? row->exposures : kOtherExposures;
}

const CalibrationBand& CalibrationBandFor(uint32_t dpi) {
  // Starting at the top row covers a dpi above 2400, where the loop matches nothing.
  const ResolutionRow* chosen = &kRows[0];
  // No early exit: each later match is a lower row, so the last one is the closest from above. For
  // 301 the 400 row wins, giving kCalibrate600.
  for (const ResolutionRow& row : kRows)
    if (row.dpi >= dpi) chosen = &row;
  return chosen->calibration;
}

bool ImageScanResolution(uint32_t dpi) {
  const ResolutionRow* row = ResolutionRowOf(dpi);
  // Rejects 400 and 100, which have rows but no image pass.
  return row != nullptr && row->passes == PassUse::ImageAndCalibration;
}

}  // namespace kvr
