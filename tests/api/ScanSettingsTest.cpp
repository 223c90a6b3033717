// The scan request: SetParameter's modes, storing order and resets,
// GetParameter's report, the resolution bands and exposure defaults a plan
// derives from the request and the profile, and the check StartScan makes
// before it touches the device.
#include "api/Library.h"
#include "api/ScanRequest.h"
#include "engine/ScanPlan.h"

#include <KVRScanSDK.h>
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "api/LibraryState.h"

namespace {

class ScanSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { kvr::ResetLibraryForTests(); }
  void TearDown() override { kvr::ResetLibraryForTests(); }
  static const kvr::ScanRequest& Stored() { return kvr::TheLibrary().request; }
  static kvr::CalibrationState& Calibration() { return kvr::TheLibrary().calibration; }
  static const kvr::ModelProfile& Profile() { return kvr::DefaultModelProfile(); }
};

struct AcceptedCase {
  std::string name;
  int32_t mode;
  uint32_t dpi;
  int32_t isGrey, bitsPerPixel, bitsPerSample, bytesPerLine;
  int32_t segmentPixels, rawPixels, originOffset;
  uint32_t rawLineBytes, linesPerBlock;
  float linePeriod;
  float exposure[3];
};

// Every accepted combination derives its geometry from the band the
// resolution reaches and its exposures from the row of that exact
// resolution; a wrong band, factor or float value shows as a mismatch.
TEST_F(ScanSettingsTest, AcceptedSettingsDeriveBandGeometryAndExposureDefaults) {
  const std::vector<AcceptedCase> cases = {
      {"colour8 300", 0, 300, 0, 24, 8, 300, 1296, 3888, 256, 11664, 89, 0.387f, {0.33f, 0.33f, 0.16f}},
      {"colour16 2400", 3, 2400, 0, 48, 16, 600, 10368, 31104, 2040, 186624, 5, 3.088f, {2.62f, 2.62f, 2.62f}},
      {"grey8 200", 1, 200, 1, 8, 8, 100, 864, 2592, 170, 2592, 404, 1.161f, {0.33f, 0.33f, 0.16f}},
      {"colour8 1200", 0, 1200, 0, 24, 8, 300, 5184, 15552, 1021, 46656, 22, 2.583f, {1.315f, 1.315f, 0.65f}},
      {"grey8 1200", 1, 1200, 1, 8, 8, 100, 5184, 15552, 1021, 15552, 67, 7.7489996f, {1.315f, 1.315f, 0.65f}},
      {"grey16 600", 4, 600, 1, 16, 16, 200, 2592, 7776, 511, 15552, 67, 2.727f, {0.65f, 0.65f, 0.32f}},
      {"colour8 600", 0, 600, 0, 24, 8, 300, 2592, 7776, 511, 23328, 44, 0.909f, {0.65f, 0.65f, 0.32f}},
      {"grey16 2400", 4, 2400, 1, 16, 16, 200, 10368, 31104, 2040, 62208, 16, 9.2369995f, {2.62f, 2.62f, 2.62f}},
      {"colour8 400", 0, 400, 0, 24, 8, 300, 1728, 5184, 340, 15552, 67, 1.01f, {0.65f, 0.65f, 0.32f}},
      {"grey8 400", 1, 400, 1, 8, 8, 100, 1728, 5184, 340, 5184, 202, 3.03f, {0.65f, 0.65f, 0.32f}},
      {"colour8 500 takes band 400, last row", 0, 500, 0, 24, 8, 300, 1728, 5184, 340, 15552, 67, 0.387f, {0.33f, 0.33f, 0.16f}},
      {"colour8 4800 takes band 2400, last row", 0, 4800, 0, 24, 8, 300, 10368, 31104, 2040, 93312, 11, 0.387f, {0.33f, 0.33f, 0.16f}},
      {"grey8 200 exactly", 1, 200, 1, 8, 8, 100, 864, 2592, 170, 2592, 404, 1.161f, {0.33f, 0.33f, 0.16f}},
      {"resolution compared unsigned", 0, 0xFFFFFFFFu, 0, 24, 8, 300, 10368, 31104, 2040, 93312, 11, 0.387f, {0.33f, 0.33f, 0.16f}},
  };
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(c.name);
    kvr::ResetLibraryForTests();
    ASSERT_EQ(kvr::SetParameter(c.mode, c.dpi, 10, 20, 100, 50, 16), 1);
    const kvr::PixelFormat* format = kvr::FormatForMode(Stored().withMode.mode);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->isGrey, c.isGrey);
    EXPECT_EQ(format->bitsPerPixel, c.bitsPerPixel);
    EXPECT_EQ(format->bitsPerSample, c.bitsPerSample);
    int32_t out[5] = {};
    ASSERT_EQ(GetParameter(&out[0], &out[1], &out[2], &out[3], &out[4]), 1);
    EXPECT_EQ(out[2], c.bytesPerLine);
    EXPECT_EQ(static_cast<uint32_t>(out[4]), c.linesPerBlock);
    const kvr::ResolutionRow* band = kvr::BandRowOf(Profile(), Stored().accepted.area.resolution);
    ASSERT_NE(band, nullptr);
    EXPECT_EQ(band->geometry->segmentPixels, c.segmentPixels);
    EXPECT_EQ(band->geometry->rawPixels, c.rawPixels);
    EXPECT_EQ(band->geometry->originOffset, c.originOffset);
    EXPECT_EQ(kvr::CacheBlocksOf(Stored(), Profile()).linesPerBlock, 1048576 / c.rawLineBytes);
    const kvr::FrontEndDefaults defaults = kvr::FrontEndDefaultsOf(Profile(), Stored().accepted);
    EXPECT_EQ(defaults.linePeriod, c.linePeriod);
    EXPECT_EQ(defaults.exposureLimit, c.linePeriod);
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_EQ(defaults.exposure[ch], c.exposure[ch]);
      EXPECT_EQ(Calibration().exposure[ch], c.exposure[ch]);
      EXPECT_EQ(defaults.afeGain[ch], 41);
      EXPECT_EQ(defaults.afeOffset[ch], 128);
      EXPECT_EQ(Calibration().afeOffset[ch], 128);
      EXPECT_EQ(defaults.afeOffsetIndex[ch], 127);
    }
    EXPECT_EQ(Stored().area.gamma, 16);
    // Where the image pass can be built, the plan carries the same.
    kvr::ScanPlan plan;
    if (kvr::PlanScan(Stored(), Profile(), &plan)) {
      EXPECT_EQ(plan.window.firstPixel, static_cast<uint32_t>(10 + c.originOffset));
      EXPECT_EQ(plan.imagePass.lineBytes, c.rawLineBytes);
      EXPECT_EQ(plan.cache.linesPerBlock, c.linesPerBlock);
      EXPECT_EQ(plan.defaults.linePeriod, c.linePeriod);
      EXPECT_EQ(plan.window.lineBytes, static_cast<uint32_t>(c.bytesPerLine));
    }
  }
}

// The worked example: GetParameter reports resolution, width, delivered
// line bytes, height and lines per block through the exports.
TEST_F(ScanSettingsTest, ExportsReportTheWorkedExample) {
  ASSERT_EQ(SetParameter(0, 300, 10, 20, 100, 50), 1);
  EXPECT_EQ(Stored().area.gamma, 16);
  EXPECT_EQ(Stored().area.top, 20);
  int32_t out[5] = {-1, -1, -1, -1, -1};
  ASSERT_EQ(GetParameter(&out[0], &out[1], &out[2], &out[3], &out[4]), 1);
  EXPECT_EQ(std::vector<int32_t>(out, out + 5), (std::vector<int32_t>{300, 100, 300, 50, 89}));
}

struct RejectedCase {
  std::string name;
  int32_t mode;
  uint32_t dpi;
  bool formatStored;  // the mode was valid: its format fields are written
};

// A refused call returns 0 and still keeps the request (area, resolution,
// gamma) and, when only the resolution was refused, the new format; the
// geometry and defaults of the previous call stay untouched.
TEST_F(ScanSettingsTest, RefusedCallsKeepWhatWasStoredBeforeTheRefusal) {
  const std::vector<RejectedCase> cases = {
      {"mode 2", 2, 600, false},   {"mode 5", 5, 600, false},  {"mode -1", -1, 600, false},
      {"199 dpi", 4, 199, true},   {"0 dpi", 1, 0, true},
  };
  for (const RejectedCase& c : cases) {
    SCOPED_TRACE(c.name);
    kvr::ResetLibraryForTests();
    ASSERT_EQ(kvr::SetParameter(0, 300, 1, 2, 3, 4, 16), 1);
    Calibration().afeOffset[1] = 77;
    Calibration().exposure[2] = 9.0f;
    EXPECT_EQ(kvr::SetParameter(c.mode, c.dpi, -5, -6, 1000, 2000, 12), 0);
    const kvr::RequestedArea refused{c.dpi, -5, -6, 1000, 2000, 12};
    const kvr::RequestedArea first{300, 1, 2, 3, 4, 16};
    EXPECT_EQ(Stored().area, refused);
    EXPECT_EQ(Stored().withMode.mode, c.formatStored ? c.mode : 0);
    EXPECT_EQ(Stored().withMode.area, c.formatStored ? refused : first);
    EXPECT_EQ(Stored().accepted.mode, 0);
    EXPECT_EQ(Stored().accepted.area, first);
    // GetParameter reports the new area in the stored format, with the
    // raw line of the accepted call.
    int32_t out[5] = {};
    ASSERT_EQ(GetParameter(&out[0], &out[1], &out[2], &out[3], &out[4]), 1);
    EXPECT_EQ(out[2], c.formatStored ? 1000 * (c.mode == 4 ? 2 : 1) : 3000);
    EXPECT_EQ(out[4], 89);
    EXPECT_EQ(Calibration().afeOffset[1], 77);
    EXPECT_EQ(Calibration().exposure[2], 9.0f);
  }
}

// SetParameter resets what calibration refined but leaves the references
// alone.
TEST_F(ScanSettingsTest, SetParameterResetsRefinedValuesButNotReferences) {
  ASSERT_EQ(kvr::SetParameter(0, 600, 0, 0, 10, 10, 16), 1);
  auto white = std::make_shared<std::vector<uint16_t>>(7776, 1);
  Calibration().white.red = white;
  Calibration().afeOffset[0] = 3;
  Calibration().exposure[0] = 0.1f;
  ASSERT_EQ(kvr::SetParameter(0, 600, 0, 0, 10, 10, 16), 1);
  EXPECT_EQ(Calibration().white.red, white);
  EXPECT_EQ(Calibration().afeOffset[0], 128);
  EXPECT_EQ(Calibration().exposure[0], 0.65f);
}

// GetParameter writes nothing and gives 0 without a pixel format, and also
// when a valid mode came with a refused resolution (no raw line to divide
// by); a crash or a write would show.
TEST_F(ScanSettingsTest, GetParameterWithoutGeometryGivesZeroAndWritesNothing) {
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"before any SetParameter", [] {}},
      {"only a refused mode", [] { kvr::SetParameter(2, 300, 0, 0, 10, 10, 16); }},
      {"valid mode, refused resolution", [] { kvr::SetParameter(0, 100, 0, 0, 10, 10, 16); }},
  };
  for (const auto& [name, prepare] : cases) {
    SCOPED_TRACE(name);
    kvr::ResetLibraryForTests();
    prepare();
    int32_t out[5] = {-7, -7, -7, -7, -7};
    EXPECT_EQ(GetParameter(&out[0], &out[1], &out[2], &out[3], &out[4]), 0);
    for (int32_t value : out) EXPECT_EQ(value, -7);
  }
}

struct ScannableCase {
  std::string name;
  std::function<void(kvr::ScanRequest&)> prepare;
  int expected;
};

void Set(int32_t mode, uint32_t dpi, int32_t left, int32_t width, int32_t lines) {
  kvr::SetParameter(mode, dpi, left, 0, width, lines, 16);
}

// StartScan's check: only settings the job builders and the line delivery
// can serve pass; every other record, including ones whose sizes overflow
// 32 bits, is refused.
TEST_F(ScanSettingsTest, ScannableSettingsCheck) {
  const std::vector<ScannableCase> cases = {
      {"colour 300", [](auto&) { Set(0, 300, 10, 100, 50); }, 1},
      {"grey16 200", [](auto&) { Set(4, 200, 0, 1, 1); }, 1},
      {"colour16 2400 full width", [](auto&) { Set(3, 2400, 0, 31104 - 2040, 1); }, 1},
      {"grey 600 window ends at the raw line", [](auto&) { Set(1, 600, 100, 7776 - 511 - 100, 5); }, 1},
      {"colour 1200", [](auto&) { Set(0, 1200, 0, 5000, 5); }, 1},
      {"window one past the raw line", [](auto&) { Set(1, 600, 100, 7776 - 511 - 99, 5); }, 0},
      {"400 dpi has no job geometry", [](auto&) { Set(0, 400, 0, 10, 10); }, 0},
      {"500 dpi", [](auto&) { Set(0, 500, 0, 10, 10); }, 0},
      {"4800 dpi", [](auto&) { Set(0, 4800, 0, 10, 10); }, 0},
      {"no SetParameter", [](auto&) {}, 0},
      {"resolution refused first", [](auto&) { Set(0, 150, 0, 10, 10); }, 0},
      {"mode refused after a valid call", [](auto&) { Set(0, 300, 0, 10, 10); Set(2, 2400, 0, 10, 10); }, 0},
      {"mode refused, same area", [](auto&) { Set(0, 300, 0, 10, 10); Set(2, 300, 0, 10, 20); }, 1},
      {"mode refused, other left", [](auto&) { Set(0, 300, 0, 10, 10); Set(2, 300, 5, 10, 10); }, 0},
      {"mode refused, other width", [](auto&) { Set(0, 300, 0, 10, 10); Set(2, 300, 0, 20, 10); }, 0},
      {"grey refused after colour", [](auto&) { Set(0, 300, 0, 10, 10); Set(1, 100, 0, 10, 10); Set(2, 300, 0, 10, 10); }, 0},
      {"resolution refused after a valid call", [](auto&) { Set(0, 300, 0, 10, 10); Set(0, 100, 0, 10, 10); }, 0},
      {"zero lines", [](auto&) { Set(0, 300, 0, 10, 0); }, 0},
      {"negative lines", [](auto&) { Set(0, 300, 0, 10, -1); }, 0},
      {"zero width", [](auto&) { Set(0, 300, 0, 0, 10); }, 0},
      {"negative width", [](auto&) { Set(0, 300, 0, -10, 10); }, 0},
      {"negative left", [](auto&) { Set(0, 300, -1, 10, 10); }, 0},
      {"huge width", [](auto&) { Set(3, 300, 0, INT32_MAX, 10); }, 0},
      {"huge left wraps the pixel offset", [](auto&) { Set(0, 300, INT32_MAX, 10, 10); }, 0},
      {"left plus width overflows", [](auto&) { Set(0, 300, INT32_MAX - 300, 1000, 10); }, 0},
      {"no accepted call", [](auto& r) { Set(0, 300, 0, 10, 10); r.accepted = {}; }, 0},
      {"accepted call of another band", [](auto& r) { Set(0, 300, 0, 10, 10); r.accepted.area.resolution = 600; }, 0},
  };
  for (const ScannableCase& c : cases) {
    SCOPED_TRACE(c.name);
    kvr::ResetLibraryForTests();
    c.prepare(kvr::TheLibrary().request);
    EXPECT_EQ(kvr::RequestIsScannable(kvr::TheLibrary().request, kvr::DefaultModelProfile()), c.expected);
  }
}


// The published glass and resolutions are what the library scans: at every
// listed resolution the whole glass width from the left edge is a scannable
// window, and a millimetre more is not.
TEST_F(ScanSettingsTest, PublishedGlassWidthIsScannableAtEveryPublishedResolution) {
  const int32_t resolutions[] = {KVRSCAN_RESOLUTIONS};
  static_assert(sizeof resolutions / sizeof resolutions[0] == KVRSCAN_RESOLUTION_COUNT);
  EXPECT_EQ(resolutions[0], KVRSCAN_MIN_RESOLUTION);
  EXPECT_EQ(resolutions[KVRSCAN_RESOLUTION_COUNT - 1], KVRSCAN_MAX_RESOLUTION);
  for (const int32_t dpi : resolutions) {
    SCOPED_TRACE(dpi);
    const auto width = static_cast<int32_t>(KVRSCAN_GLASS_WIDTH_MM * dpi / 25.4);
    const auto length = static_cast<int32_t>(KVRSCAN_GLASS_LENGTH_MM * dpi / 25.4);
    for (const int32_t mode : {0, 1, 3, 4}) {
      ASSERT_EQ(SetParameter(mode, dpi, 0, 0, width, length), 1);
      EXPECT_EQ(kvr::RequestIsScannable(kvr::TheLibrary().request, kvr::DefaultModelProfile()), 1);
    }
  }
  // The published width is the glass's: a millimetre more leaves the
  // sensor line at 300 dpi.
  ASSERT_EQ(SetParameter(0, 300, 0, 0, static_cast<int32_t>((KVRSCAN_GLASS_WIDTH_MM + 1) * 300 / 25.4), 10), 1);
  EXPECT_EQ(kvr::RequestIsScannable(kvr::TheLibrary().request, kvr::DefaultModelProfile()), 0);
  // The unpublished resolutions in between are not scanned.
  ASSERT_EQ(SetParameter(0, 400, 0, 0, 100, 100), 1);
  EXPECT_EQ(kvr::RequestIsScannable(kvr::TheLibrary().request, kvr::DefaultModelProfile()), 0);
}

}  // namespace
