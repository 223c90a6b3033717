// Where whole scans land on the glass, measured on the test chart's own
// edges (not on the model's report of where it put a line): top and left
// offsets at every resolution, where a top-0 scan starts, scans of one area
// at two resolutions, pacing, and homing from the far end of the glass.
#include <Flatbed.h>
#include <KVRScanSDK.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "api/LibraryState.h"
#include "api/InstanceLock.h"
#include "device/links/LinkBackend.h"
#include "support/ScanRunner.h"
#include "support/SimulatorTest.h"

namespace {

using kvrtest::RunScan;
using kvrtest::ScanRequest;
using kvrtest::ScanResult;

// The chart's grey step 0 (reflectance 0.03) fills x 0.8..1.3 in, y 0.8..1.6 in
// of the document, on paper (0.86). Its top and left edges are the features.
constexpr double kWedgeTop = 0.8;
constexpr double kWedgeLeft = 0.8;
// Bands that cross one edge and miss the rulers' ticks (every 0.1 in, 0.01 in
// wide): columns for the top edge, rows for the left edge (inches below the
// top edge).
constexpr double kColumnsFrom = 0.92, kColumnsTo = 0.98;
constexpr double kRowsFrom = 0.32, kRowsTo = 0.38;

// A grey 8-bit scan as linear light (the library loads gamma 1.6).
struct Linear {
  int32_t width = 0;
  int32_t lines = 0;
  std::vector<double> values;
  double At(int32_t line, int32_t column) const {
    return values[static_cast<size_t>(line) * width + column];
  }
};

Linear ScanGrey(int32_t resolution, double leftInches, double topInches, double widthInches,
                double heightInches) {
  ScanRequest r;
  r.mode = 1;
  r.resolution = resolution;
  r.left = static_cast<int32_t>(std::lround(leftInches * resolution));
  r.top = static_cast<int32_t>(std::lround(topInches * resolution));
  r.width = static_cast<int32_t>(std::lround(widthInches * resolution));
  r.lines = static_cast<int32_t>(std::lround(heightInches * resolution));
  testing::internal::CaptureStdout();
  const ScanResult result = RunScan(r);
  testing::internal::GetCapturedStdout();
  Linear image;
  if (result.startScan != 1 || result.linesDelivered != r.lines) return image;
  image.width = r.width;
  image.lines = r.lines;
  for (uint8_t v : result.image) image.values.push_back(std::pow(v / 255.0, 1.6));
  return image;
}

// The position of a light-to-dark edge along a profile, in samples from the
// profile's start (sample k covers [k, k + 1)): the first sample below mid
// level locates it; the paper fractions of the samples around it, from the
// levels on either side, place it within the sample. -1 when there is none.
double EdgeAt(const std::vector<double>& profile, int32_t window) {
  const double threshold = 0.45;  // between paper (~0.88) and step 0 (~0.03)
  const auto below = std::find_if(profile.begin(), profile.end(),
                                  [&](double v) { return v < threshold; });
  const int32_t k = static_cast<int32_t>(below - profile.begin());
  const int32_t n = static_cast<int32_t>(profile.size());
  if (below == profile.end() || k < 2 * window || k + 2 * window > n) return -1;
  double paper = 0, dark = 0;
  for (int32_t i = 0; i < window; ++i) {
    paper += profile[k - 2 * window + i] / window;
    dark += profile[k + window + i] / window;
  }
  double paperSamples = 0;
  for (int32_t i = k - window; i < k + window; ++i)
    paperSamples += std::clamp((profile[i] - dark) / (paper - dark), 0.0, 1.0);
  return (k - window) + paperSamples;
}

// The wedge's top edge in lines from the scan's first line, from the mean of
// a band of columns starting `columnsFromInches` into the scan.
double TopEdgeLines(const Linear& image, int32_t resolution, double columnsFromInches) {
  const int32_t c0 = static_cast<int32_t>(columnsFromInches * resolution);
  const int32_t c1 = c0 + std::max<int32_t>(1, static_cast<int32_t>((kColumnsTo - kColumnsFrom) * resolution));
  if (c0 < 0 || c1 > image.width) return -1;
  std::vector<double> profile(image.lines);
  for (int32_t line = 0; line < image.lines; ++line) {
    for (int32_t c = c0; c < c1; ++c) profile[line] += image.At(line, c) / (c1 - c0);
  }
  return EdgeAt(profile, std::max<int32_t>(3, resolution / 50));
}

// The wedge's left edge in pixels from the scan's first pixel, from a band of
// lines just below the top edge found at `topEdge`.
double LeftEdgePixels(const Linear& image, int32_t resolution, double topEdge) {
  const int32_t l0 = static_cast<int32_t>(topEdge + kRowsFrom * resolution);
  const int32_t l1 = static_cast<int32_t>(topEdge + kRowsTo * resolution);
  if (topEdge < 0 || l1 > image.lines) return -1;
  std::vector<double> profile(image.width);
  for (int32_t line = l0; line < l1; ++line) {
    for (int32_t c = 0; c < image.width; ++c) profile[c] += image.At(line, c) / (l1 - l0);
  }
  return EdgeAt(profile, std::max<int32_t>(3, resolution / 50));
}

struct Landing {
  double topEdge = -1;   // lines
  double leftEdge = -1;  // pixels
};

// The wedge's corner in a grey scan of the given area (inches).
Landing ScanCorner(int32_t dpi, double left, double top, double width, double height) {
  const Linear image = ScanGrey(dpi, left, top, width, height);
  Landing landing;
  landing.topEdge = TopEdgeLines(image, dpi, kColumnsFrom - left);
  landing.leftEdge = LeftEdgePixels(image, dpi, landing.topEdge);
  return landing;
}

// A scan of the glass's top-left corner (no offsets) that reaches the wedge.
Landing ScanOrigin(int32_t dpi) { return ScanCorner(dpi, 0, 0, 1.0, 1.25); }

constexpr double kTopOffset = 0.5;
constexpr double kLeftOffset = 0.7;

struct GeometryCase {
  int32_t dpi;
  // Where the first line of a scan without top offset starts, in inches
  // below the glass's top edge. The glass starts where 600 and 1200 dpi
  // scans start; the library's fixed feeds put 200 and 300 dpi scans a few
  // lines lower (they count the scan table's ramp in feed units, which are
  // half steps on the fast feed) and 2400 dpi scans, which have no fixed feed
  // and start where the long white capture of their calibration ends, 0.26
  // inch lower (sim/README.md, "Geometry").
  double firstLineInches;
  // Top offsets land within one line; at 2400 dpi the offset's fast feed,
  // which a scan without offset does not take, falls half a full step short
  // for the same reason.
  double topToleranceLines;
};

class GeometryTest : public kvrtest::SimulatorTest, public testing::WithParamInterface<GeometryCase> {};

// A top offset of T lines starts the image T lines further down the glass, a
// left offset of L pixels L pixels further across: the chart's edge moves up
// by T lines and left by L pixels. A scan without offsets starts at the
// glass's top edge (see the table for the exceptions) and at the document's
// left edge, the same place at every resolution within one 300 dpi line.
TEST_P(GeometryTest, OffsetsLandWhereAsked) {
  const GeometryCase& c = GetParam();
  const int32_t dpi = c.dpi;
  const Landing origin = ScanOrigin(dpi);
  const Landing offset = ScanCorner(dpi, kLeftOffset, kTopOffset, 0.3, 1.0);
  ASSERT_GT(origin.topEdge, 0);
  ASSERT_GT(offset.topEdge, 0);
  ASSERT_GT(origin.leftEdge, 0);
  ASSERT_GT(offset.leftEdge, 0);
  EXPECT_NEAR(origin.topEdge - offset.topEdge, std::lround(kTopOffset * dpi), c.topToleranceLines);
  EXPECT_NEAR(origin.leftEdge - offset.leftEdge, std::lround(kLeftOffset * dpi), 1.0);
  EXPECT_NEAR(kWedgeTop - origin.topEdge / dpi, c.firstLineInches, 1.0 / 300);
  // The library's origin offsets place the first pixel within one pixel of
  // the document's left edge (at 300 dpi it is 256 / 300 in from the sensor's
  // first pixel, the edge 0.85 in).
  EXPECT_NEAR(kWedgeLeft - origin.leftEdge / dpi, 0.0, 1.05 / 300);
}

INSTANTIATE_TEST_SUITE_P(Resolutions, GeometryTest,
                         testing::Values(GeometryCase{200, 0.012, 1.0}, GeometryCase{300, 0.018, 1.0},
                                         GeometryCase{600, 0.0, 1.0}, GeometryCase{1200, 0.0, 1.0},
                                         GeometryCase{2400, 0.256, 2.5}),
                         [](const testing::TestParamInfo<GeometryCase>& p) {
                           return std::to_string(p.param.dpi) + "dpi";
                         });

// A scan of the chart's first grey steps and colour patches at a resolution
// and at twice it, the finer one binned 2 x 2, agree: their correlation is at
// least 0.99, in colour and in grey. (600 and 1200 dpi start at the same
// place; see GeometryCase for the others.)
struct PairCase {
  const char* name;
  int32_t mode;
  int32_t dpi;
};

class TwoResolutionsTest : public kvrtest::SimulatorTest,
                           public testing::WithParamInterface<PairCase> {};

std::vector<double> ScanArea(int32_t mode, int32_t dpi) {
  ScanRequest r;
  r.mode = mode;
  r.resolution = dpi;
  r.left = static_cast<int32_t>(0.8 * dpi);
  r.top = static_cast<int32_t>(0.75 * dpi);
  r.width = dpi;
  r.lines = 2 * dpi;
  testing::internal::CaptureStdout();
  const ScanResult result = RunScan(r);
  testing::internal::GetCapturedStdout();
  if (result.startScan != 1 || result.linesDelivered != r.lines) return {};
  return {result.image.begin(), result.image.end()};
}

double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    ma += a[i] / a.size();
    mb += b[i] / b.size();
  }
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  return ab / std::sqrt(aa * bb);
}

TEST_P(TwoResolutionsTest, AgreeOnceBinned) {
  const PairCase& c = GetParam();
  const int channels = kvrtest::BytesPerPixel(c.mode);
  const std::vector<double> coarse = ScanArea(c.mode, c.dpi);
  const std::vector<double> fine = ScanArea(c.mode, 2 * c.dpi);
  ASSERT_FALSE(coarse.empty());
  ASSERT_EQ(fine.size(), 4 * coarse.size());
  const int32_t width = c.dpi;  // coarse pixels per line
  const size_t fineRow = static_cast<size_t>(2 * width) * channels;
  std::vector<double> binned(coarse.size());
  for (size_t i = 0; i < binned.size(); ++i) {
    const size_t line = i / (static_cast<size_t>(width) * channels);
    const size_t pixel = (i / channels) % width;
    const size_t channel = i % channels;
    const size_t at = 2 * line * fineRow + 2 * pixel * channels + channel;
    binned[i] = (fine[at] + fine[at + channels] + fine[at + fineRow] + fine[at + fineRow + channels]) / 4;
  }
  const double r = Correlation(coarse, binned);
  EXPECT_GE(r, 0.99) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Pairs, TwoResolutionsTest,
                         testing::Values(PairCase{"colour600", 0, 600}, PairCase{"grey600", 1, 600}),
                         [](const testing::TestParamInfo<PairCase>& p) { return std::string(p.param.name); });

// The model's images are a function of its seed, its inputs and device
// time: a scan read from a scanner paced by the wall clock and from one
// running on its fast device time gives the same bytes, calibration
// included. (Before, the end of the white capture stopped the carriage at
// the host's time, and a grey 600 dpi scan came out a level or two apart.)
class PacingTest : public kvrtest::SimulatorTest {};

TEST_F(PacingTest, RealAndFastTimeGiveTheSameScan) {
  auto scan = [](bool realTime) {
    kvr::ResetLibraryForTests();
    kvr::SetInstanceLockNameForTests(kvrtest::TestLockName());
    kvrsim::Options options = kvrtest::ScannerOptions();
    options.realTime = realTime;
    kvr::AttachVirtualScanner(std::make_shared<kvrsim::VirtualScanner>(options));
    ScanRequest r;
    r.mode = 1;
    r.resolution = 600;
    r.left = 240;
    r.top = 0;
    r.width = 64;
    r.lines = 24;
    testing::internal::CaptureStdout();
    const ScanResult result = RunScan(r);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result.linesDelivered, r.lines);
    return result.image;
  };
  const std::vector<uint8_t> fast = scan(false);
  const std::vector<uint8_t> real = scan(true);
  ASSERT_FALSE(fast.empty());
  EXPECT_TRUE(fast == real) << "the image depends on how the scanner was paced";
  kvr::ResetLibraryForTests();
}

// Homing from the far end of the carriage's travel runs at the speed the
// move table gives in quarter steps (1900 full steps per second) and stops
// at the home sensor, well within the library's 60 000 ms wait.
class HomingTest : public kvrtest::SimulatorTest {};

TEST_F(HomingTest, FromTheFarEndStopsAtHome) {
  const double farEndInches = kvrsim::flatbed::kMaxTravelInches;
  scanner->SetCarriageMicrosteps(static_cast<int64_t>(farEndInches * kvrsim::flatbed::kSixteenthsPerInch));
  const double startMs = scanner->DeviceTimeMs();
  ASSERT_EQ(CarriageHome(), 1);
  EXPECT_TRUE(scanner->AtHome());
  EXPECT_FALSE(scanner->MotorBusy());
  EXPECT_EQ(scanner->CarriageMicrosteps(), 0);
  // The run at 1900 full steps per second sets the time; the ramps and the
  // library's polling add less than a second.
  const double runMs = farEndInches * kvrsim::flatbed::kStepsPerInch / 1900.0 * 1000;
  const double elapsedMs = scanner->DeviceTimeMs() - startMs;
  EXPECT_GT(elapsedMs, runMs);
  EXPECT_LT(elapsedMs, runMs + 1000);
}

}  // namespace
