// The offset and exposure searches on the virtual scanner: convergence into
// their bands at every calibration resolution, the 15-capture limit, and no
// analysis of stale data after a failed read.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "calibration/CalibrationFixture.h"
#include "calibration/CapturePass.h"
#include "calibration/Searches.h"
#include "device/ControllerStatus.h"
#include "engine/MotorTables.h"

namespace {

using calibtest::Band;
using calibtest::kBands;

// Mean 8-bit dark level of AFE channel e: plane 2, positions 3m + e of the
// segment window 200 .. 0.8 × segment − 1.
uint32_t DarkMean(const uint8_t* line, uint32_t rawPixels, uint32_t channel) {
  const uint32_t end = static_cast<uint32_t>(rawPixels / 3 * 0.8);
  uint32_t sum = 0;
  for (uint32_t m = 200; m < end; ++m) sum += line[2 * rawPixels + 3 * m + channel];
  return sum / (end - 200);
}

// Brightest mean of 351 groups of component c across the window of a
// pixel-ordered 8-bit colour line.
uint32_t Peak(const uint8_t* line, const kvr::CaptureWindow& window, uint32_t component) {
  const kvr::CalibrationBand& s = window.band;
  const uint32_t v = static_cast<uint32_t>(s.pixelsPerLine) / 351;
  uint32_t peak = 0;
  for (uint32_t g = 0; g < 351; ++g) {
    uint32_t sum = 0;
    for (uint32_t k = 0; k < v; ++k) sum += line[3 * (s.pixelOffset + g * v + k) + component];
    peak = std::max(peak, sum / v);
  }
  return peak;
}

class SearchTest : public calibtest::CalibrationTest {
 protected:
  // A noise-free scanner, so a capture repeated with the same settings sees
  // the same levels as the search's last capture.
  kvrsim::Options MakeOptions() override {
    kvrsim::Options options = kvrtest::ScannerOptions();
    options.noise = false;
    return options;
  }

  // Brings the scanner up and the carriage onto the calibration area.
  void PrepareAt(const Band& band) {
    PrepareScanner(calibtest::kColour8, band.dpi);
    ASSERT_EQ(kvr::MoveCarriage(device, 800.0f, band.preMoveSteps, kvr::kAwayFromHome), 1);
    kvr::WaitMotorIdle(device);
    MarkLog();
  }
};

class SearchAtResolution : public SearchTest, public ::testing::WithParamInterface<Band> {};

TEST_P(SearchAtResolution, OffsetsThenExposuresConverge) {
  // Makes sure the offset search leaves every channel at a dark mean of 6 or
  // 7 and the exposure search every component at a peak of 170..180, each in
  // at most 15 captures, with the lamp off after the first and on after the
  // second; checked on a fresh capture with the values the searches left.
  const Band band = GetParam();
  PrepareAt(band);
  auto [window, working] = SearchSettings(band);
  const uint32_t rawPixels = static_cast<uint32_t>(band.rawPixels);

  uint64_t before = scanner->PassesStarted();
  ASSERT_EQ(kvr::SearchAfeOffsets(device, window, working), 1);
  const uint64_t offsetPasses = PassesSince(before);
  EXPECT_GE(offsetPasses, 1u);
  EXPECT_LE(offsetPasses, 15u);
  EXPECT_FALSE(scanner->LampOn());
  for (uint32_t e = 0; e < 3; ++e) {
    EXPECT_EQ(working.afeOffset[e], kvr::DefaultModelProfile().offsetDacMap[working.afeOffsetIndex[e]]);
    EXPECT_EQ(scanner->AfeRegister(static_cast<uint8_t>(5 + e)), working.afeOffset[e]);
  }
  kvr::CaptureBuffer buffer;
  ASSERT_TRUE(buffer.Take(window, SearchCapture(kvr::LampState::Off, kvr::LineOrder::Raw)));
  ASSERT_EQ(kvr::CaptureLines(device, window, SearchCapture(kvr::LampState::Off, kvr::LineOrder::Raw),
                              working, buffer),
            1);
  for (uint32_t e = 0; e < 3; ++e) {
    const uint32_t mean = DarkMean(buffer.Data(), rawPixels, e);
    EXPECT_TRUE(mean == 6 || mean == 7) << "channel " << e << " dark mean " << mean;
  }

  before = scanner->PassesStarted();
  ASSERT_EQ(kvr::SearchExposures(device, window, working), 1);
  const uint64_t exposurePasses = PassesSince(before);
  EXPECT_GE(exposurePasses, 1u);
  EXPECT_LE(exposurePasses, 15u);
  EXPECT_TRUE(scanner->LampOn());
  ASSERT_EQ(kvr::CaptureLines(device, window, SearchCapture(kvr::LampState::On, kvr::LineOrder::Pixel),
                              working, buffer),
            1);
  for (uint32_t c = 0; c < 3; ++c) {
    const uint32_t peak = Peak(buffer.Data(), window, c);
    EXPECT_GE(peak, 170u) << "component " << c;
    EXPECT_LE(peak, 180u) << "component " << c;
    EXPECT_GT(working.exposure[c], 0.01f);
    EXPECT_LE(working.exposure[c], working.exposureLimit);
  }
}

std::string BandName(const ::testing::TestParamInfo<Band>& param) {
  return std::to_string(param.param.dpi) + "dpi";
}

INSTANTIATE_TEST_SUITE_P(Bands, SearchAtResolution, ::testing::ValuesIn(kBands), BandName);

TEST_F(SearchTest, ExposureOutOfReachStopsAfterFifteenCaptures) {
  // Makes sure a component whose peak never reaches the band (the exposure
  // limit is far too short to light the sensor) stops after exactly 15
  // captures, bisected toward the limit, and the search still returns 1.
  PrepareAt(kBands[0]);
  auto [window, working] = SearchSettings(kBands[0]);
  working.exposureLimit = 0.02f;
  for (float& e : working.exposure) e = 0.015f;
  const uint64_t before = scanner->PassesStarted();
  ASSERT_EQ(kvr::SearchExposures(device, window, working), 1);
  EXPECT_EQ(PassesSince(before), 15u);
  EXPECT_EQ(calibtest::StartTriggers(LogSinceMark()), 15u);
  for (float e : working.exposure) {
    EXPECT_GT(e, 0.0199f);
    EXPECT_LT(e, 0.02f);
  }
}

TEST_F(SearchTest, OffsetsWithEveryReadFailingStopAfterFifteenCaptures) {
  // Makes sure failed reads are analysed as cleared (dark) lines, never as
  // uninitialised memory: every channel reads as too dark, so the index
  // halves from 127 down to 0, and the search stops after 15 captures.
  PrepareAt(kBands[0]);
  auto [window, working] = SearchSettings(kBands[0]);
  scanner->InjectFault({kvrsim::FaultAction::Fail, kvrsim::TransferKind::BulkIn, 0});
  const uint64_t before = scanner->PassesStarted();
  ASSERT_EQ(kvr::SearchAfeOffsets(device, window, working), 1);
  EXPECT_EQ(PassesSince(before), 15u);
  for (uint32_t e = 0; e < 3; ++e) {
    EXPECT_EQ(working.afeOffsetIndex[e], 0);
    EXPECT_EQ(working.afeOffset[e], kvr::DefaultModelProfile().offsetDacMap[0]);
  }
}

TEST_F(SearchTest, FailedReadDoesNotReuseTheEarlierCapture) {
  // Makes sure a failed read is not analysed as the previous capture: the
  // first capture at the exposure limit is far too bright, every later read
  // fails. Cleared lines read as too dark, so the exposure climbs back toward
  // the limit; re-analysing the bright capture would drive it down to 0.01.
  PrepareAt(kBands[0]);
  auto [window, working] = SearchSettings(kBands[0]);
  working.exposureLimit = 1.0f;
  for (float& e : working.exposure) e = 1.0f;
  for (uint64_t nth = 2; nth <= 15; ++nth)
    scanner->InjectFault({kvrsim::FaultAction::Fail, kvrsim::TransferKind::BulkIn, nth});
  const uint64_t before = scanner->PassesStarted();
  ASSERT_EQ(kvr::SearchExposures(device, window, working), 1);
  EXPECT_EQ(PassesSince(before), 15u);
  for (float e : working.exposure) {
    EXPECT_GT(e, 0.99f);
    EXPECT_LT(e, 1.0f);
  }
}

TEST_F(SearchTest, UnusableGeometryIsRefusedBeforeAnyDeviceWork) {
  // Makes sure windows that do not fit the line (no raw line, a window
  // past the raw line) give 0 with nothing sent to the scanner.
  PrepareAt(kBands[0]);
  auto [noLine, noLineValues] = SearchSettings(kBands[0]);
  noLine.band.rawPixels = 0;
  auto [pastTheLine, pastValues] = SearchSettings(kBands[0]);
  pastTheLine.band.pixelOffset = pastTheLine.band.rawPixels;
  EXPECT_EQ(kvr::SearchAfeOffsets(device, noLine, noLineValues), 0);
  EXPECT_EQ(kvr::SearchExposures(device, noLine, noLineValues), 0);
  EXPECT_EQ(kvr::SearchExposures(device, pastTheLine, pastValues), 0);
  EXPECT_TRUE(LogSinceMark().empty());
}

}  // namespace
