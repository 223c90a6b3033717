// A second scanner model through the same code: a profile whose sensor is
// two thirds as wide (three segments of 6912 pixels at 2400 dpi) and which
// knows 300, 600 and 1200 dpi only. Its scans plan, program and run on a
// virtual scanner built with that sensor, and deliver what the NQ4471
// delivers for the same window of the same document.
#include <KVRScanSDK.h>
#include <VirtualScanner.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "api/InstanceLock.h"
#include "api/Library.h"
#include "api/LibraryState.h"
#include "device/ModelProfile.h"
#include "device/Registers.h"
#include "device/links/LinkBackend.h"
#include "support/ScanRunner.h"
#include "support/SimulatorTest.h"

namespace {

using namespace kvr::reg;

constexpr uint32_t kNarrowSegmentPixels = 6912;  // at 2400 dpi: 2.88 inches

constexpr kvr::TailWrite kTail1200[] = {
    {ResolutionTail35, 1}, {ResolutionTail36High, 1}, {ResolutionTail33High, 0},
    {ResolutionTail4F, 0}, {ResolutionTail36Low, 1},  {ResolutionTail33Low, 1},
    {ResolutionTail32, 1},
};
constexpr kvr::TailWrite kTail600[] = {
    {ResolutionTail35, 1}, {ResolutionTail36High, 1}, {ResolutionTail33High, 0},
    {ResolutionTail4F, 0}, {ResolutionTail36Low, 1},  {ResolutionTail33Low, 0},
    {ResolutionTail32, 0},
};
constexpr kvr::TailWrite kTail300[] = {
    {ResolutionTail35, 1}, {ResolutionTail36High, 1}, {ResolutionTail33High, 0},
    {ResolutionTail4F, 1}, {ResolutionTail68, 0x00},  {ResolutionTail69, 0x6D},
    {ResolutionTail13, 1}, {ResolutionTail12, 7},     {ResolutionTail1E, 1},
    {ResolutionTail19, 1},
};

// Geometry of each band: two thirds of the NQ4471's segments, the same
// document origin.
constexpr kvr::RawLineGeometry kGeometry1200{.segmentPixels = 3456, .rawPixels = 10368,
                                             .originOffset = 1021};
constexpr kvr::RawLineGeometry kGeometry600{.segmentPixels = 1728, .rawPixels = 5184,
                                            .originOffset = 511};
constexpr kvr::RawLineGeometry kGeometry300{.segmentPixels = 864, .rawPixels = 2592,
                                            .originOffset = 256};

constexpr kvr::ExposureDefaults kExposures1200{
    .colourLinePeriod = 2.583f, .greyLinePeriod = 7.7489996f, .exposure = {1.315f, 1.315f, 0.65f}};
constexpr kvr::ExposureDefaults kExposures600{
    .colourLinePeriod = 0.909f, .greyLinePeriod = 2.727f, .exposure = {0.65f, 0.65f, 0.32f}};
constexpr kvr::ExposureDefaults kOtherExposures{
    .colourLinePeriod = 0.387f, .greyLinePeriod = 1.161f, .exposure = {0.33f, 0.33f, 0.16f}};

// The calibration window of the narrower line: 2300 pixels at 300 dpi.
constexpr kvr::CalibrationBand kCalibrate1200{.resolution = 1200, .pixelOffset = 1068,
                                              .segmentPixels = 3456, .rawPixels = 10368,
                                              .pixelsPerLine = 4 * 2300, .preMoveSteps = 250,
                                              .whiteLines = 39};
constexpr kvr::CalibrationBand kCalibrate600{.resolution = 600, .pixelOffset = 534,
                                             .segmentPixels = 1728, .rawPixels = 5184,
                                             .pixelsPerLine = 2 * 2300, .preMoveSteps = 250,
                                             .whiteLines = 89};
constexpr kvr::CalibrationBand kCalibrate300{.resolution = 300, .pixelOffset = 267,
                                             .segmentPixels = 864, .rawPixels = 2592,
                                             .pixelsPerLine = 2300, .preMoveSteps = 225,
                                             .whiteLines = 113};

constexpr kvr::ResolutionRow kNarrowRows[] = {
    {.dpi = 1200,
     .geometry = &kGeometry1200,
     .exposures = &kExposures1200,
     .passes = kvr::PassUse::ImageAndCalibration,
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
     .passes = kvr::PassUse::ImageAndCalibration,
     .pixelDivider = 4,
     .tail = kTail600,
     .image = {.feedFixedPart = 1310,
               .feedTopOffsetFactor = 4800.0f,
               .motorCode = 2,
               .extraLinePeriods = 0,
               .sensorResolution = 2400,
               .stepMode = 8},
     .calibration = &kCalibrate600},
    {.dpi = 300,
     .geometry = &kGeometry300,
     .exposures = nullptr,
     .passes = kvr::PassUse::ImageAndCalibration,
     .pixelDivider = 4,
     .tail = kTail300,
     .image = {.feedFixedPart = 890,
               .feedTopOffsetFactor = 2400.0f,
               .motorCode = 2,
               .extraLinePeriods = 1,
               .sensorResolution = 1200,
               .stepMode = 4},
     .calibration = &kCalibrate300},
};

const kvr::ModelProfile& NarrowProfile() {
  static const kvr::ModelProfile profile = [] {
    kvr::ModelProfile p = kvr::DefaultModelProfile();
    p.resolutions = kNarrowRows;
    p.otherExposures = &kOtherExposures;
    return p;
  }();
  return profile;
}

// A virtual scanner without noise and non-uniformity, so that two models'
// scans of one window differ only where their sensors do.
kvrsim::Options CleanOptions(uint32_t segmentPixels) {
  kvrsim::Options options = kvrtest::ScannerOptions();
  options.noise = false;
  options.nonUniformity = false;
  options.segmentPixels = segmentPixels;
  return options;
}

class SecondModel : public kvrtest::SimulatorTest {
 protected:
  kvrsim::Options MakeOptions() override { return CleanOptions(kNarrowSegmentPixels); }
  void SetUp() override {
    SimulatorTest::SetUp();
    kvr::TheLibrary().device.profile = &NarrowProfile();
  }
};

// What SetParameter and GetParameter see follows the profile: the narrower
// raw line gives more lines per block, and 200 dpi, which the model lacks,
// is refused.
TEST_F(SecondModel, SettingsFollowTheProfile) {
  int32_t out[5] = {};
  ASSERT_EQ(SetParameter(0, 600, 0, 0, 100, 10), 1);
  ASSERT_EQ(GetParameter(&out[0], &out[1], &out[2], &out[3], &out[4]), 1);
  EXPECT_EQ(out[4], 1048576 / (3 * 5184));  // the NQ4471: 1048576 / (3 * 7776)
  EXPECT_EQ(SetParameter(0, 200, 0, 0, 100, 10), 0);
  // 2400 dpi falls in the 1200 band but has no pass of its own.
  ASSERT_EQ(SetParameter(0, 2400, 0, 0, 100, 10), 1);
  EXPECT_EQ(StartScan(nullptr), 0);
  EXPECT_EQ(StopScan(), 1);
}

// Windows across the boundaries of the narrow sensor's segments (2.03 and
// 4.91 inches into the document) over the chart's colour patches (from 1.9
// inches down) or its grey wedge (from 0.8 inches down).
struct ModelCase {
  int32_t mode;
  int32_t resolution;
  int32_t left;
  int32_t top;
  int32_t width;
};

class SecondModelScan : public SecondModel, public ::testing::WithParamInterface<ModelCase> {};

// A scan programs the narrower pixel window and delivers every line of the
// window, and its pixels match the NQ4471's scan of the same window within
// a few levels (the two sensors calibrate on their own).
TEST_P(SecondModelScan, ScansTheSameWindowAsTheFirstModel) {
  const ModelCase c = GetParam();
  kvrtest::ScopedFakeClock clock;
  kvrtest::ScanRequest request;
  request.mode = c.mode;
  request.resolution = c.resolution;
  request.left = c.left;
  request.top = c.top;
  request.width = c.width;
  request.lines = 12;
  const kvrtest::ScanResult narrow = kvrtest::RunScan(request);
  ASSERT_EQ(narrow.startScan, 1);
  ASSERT_EQ(narrow.linesDelivered, request.lines);
  // The pixel window ends a narrow segment after the origin (175).
  const kvr::ScanPlan plan = kvrtest::StoredPlan();
  const auto sensorPerPixel = static_cast<uint32_t>(plan.sensorResolution / c.resolution);
  const uint32_t windowEnd =
      175 + static_cast<uint32_t>(plan.raw.segmentPixels) * sensorPerPixel / plan.row->pixelDivider;
  EXPECT_EQ(plan.raw.segmentPixels, static_cast<int32_t>(kNarrowSegmentPixels) * c.resolution / 2400);
  const uint32_t registerEnd = (uint32_t{scanner->Register(PixelWindowEnd)} << 16) |
                               (uint32_t{scanner->Register(PixelWindowEnd + 1)} << 8) |
                               scanner->Register(PixelWindowEnd + 2);
  EXPECT_EQ(registerEnd, windowEnd);

  // The NQ4471 on its own scanner, the same request.
  kvr::ResetLibraryForTests();
  kvr::SetInstanceLockNameForTests(kvrtest::TestLockName());
  auto first = std::make_shared<kvrsim::VirtualScanner>(
      CleanOptions(kvrsim::Options{}.segmentPixels));
  kvr::AttachVirtualScanner(first);
  const kvrtest::ScanResult wide = kvrtest::RunScan(request);
  ASSERT_EQ(wide.linesDelivered, request.lines);
  ASSERT_EQ(wide.image.size(), narrow.image.size());

  double sum = 0;
  int worst = 0;
  for (size_t i = 0; i < wide.image.size(); ++i) {
    const int difference = std::abs(int{wide.image[i]} - int{narrow.image[i]});
    sum += difference;
    worst = std::max(worst, difference);
  }
  const double mean = sum / static_cast<double>(wide.image.size());
  EXPECT_LT(mean, 2.0) << "the models' scans of one window differ";
  EXPECT_LT(worst, 24) << "a pixel of the second model lies elsewhere";
}

INSTANTIATE_TEST_SUITE_P(Scans, SecondModelScan,
                         ::testing::Values(ModelCase{0, 300, 150, 600, 1200},
                                           ModelCase{1, 600, 300, 600, 2400},
                                           ModelCase{0, 1200, 1200, 2400, 2400}));

}  // namespace
