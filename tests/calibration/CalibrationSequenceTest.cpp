// RunCalibration on the virtual scanner: calibration resolution and per-step
// geometry as the wire shows them, the pre-move, write-back, the shading
// tables left in controller memory, a flat field coming out flat, grey
// scans, failure before any pass, and the release of earlier references.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "calibration/Calibration.h"
#include "calibration/CalibrationFixture.h"
#include "calibration/ShadingTables.h"
#include "datapath/LineAcquisition.h"
#include "device/ControllerStatus.h"
#include "engine/JobBuilders.h"
#include "engine/ScanProgramming.h"

namespace {

using calibtest::Band;
using calibtest::kBands;
using calibtest::LittleEndianBytes;
using calibtest::MemoryWrite;
using CalibrationSequence = calibtest::CalibrationTest;

const Band& BandFor(uint32_t calibrationDpi) {
  for (const Band& band : kBands)
    if (band.dpi == calibrationDpi) return band;
  return kBands[0];
}

size_t ShadingWords(uint32_t rawPixels) {
  return kvr::BuildShadingTable(std::vector<uint16_t>(rawPixels).data(),
                                std::vector<uint16_t>(rawPixels).data(), rawPixels, 6, 16384, true)
      .size();
}

// Memory writes that went to the shading regions.
std::vector<MemoryWrite> ShadingWrites(kvr::Device& device,
                                       const std::vector<kvrsim::TransferRecord>& log) {
  std::vector<MemoryWrite> writes;
  const auto& address = device.controller.ShadingAddress;
  for (const MemoryWrite& w : calibtest::MemoryWrites(log))
    if (std::find(address.begin(), address.end(), w.address) != address.end()) writes.push_back(w);
  return writes;
}

std::vector<uint8_t> TableOf(kvr::Device& device, const kvr::ReferenceLine& white,
                             const kvr::ReferenceLine& dark) {
  return LittleEndianBytes(
      kvr::BuildShadingTable(white->data(), dark->data(), static_cast<uint32_t>(white->size()), 6,
                             static_cast<uint32_t>(device.controller.ShadingGainUnity), true));
}

struct ResolutionCase {
  int32_t mode;
  uint32_t scanDpi;
  uint32_t calibrationDpi;
};

class CalibrationAtResolution : public calibtest::CalibrationTest,
                                public ::testing::WithParamInterface<ResolutionCase> {};

TEST_P(CalibrationAtResolution, PassesAndTablesFollowTheCalibrationBand) {
  // Makes sure the scan resolution picks its calibration band and every step
  // runs with its own geometry: each search capture reads one 8-bit colour
  // line, the white capture the band's line count and the dark capture 10
  // lines of 16-bit samples in the scan's mode, and one shading table per
  // plane goes to its region at the band's raw width.
  const ResolutionCase c = GetParam();
  const Band& band = BandFor(c.calibrationDpi);
  const bool grey = c.mode == calibtest::kGrey8;
  PrepareScanner(c.mode, c.scanDpi);
  ASSERT_EQ(Calibrate(), 1);

  const auto log = LogSinceMark();
  const std::vector<uint32_t> reads = calibtest::ImageReadCounts(log);
  const uint32_t rawPixels = static_cast<uint32_t>(band.rawPixels);
  const uint32_t sampleBytes = grey ? 2 : 6;
  ASSERT_GE(reads.size(), 4u);
  for (size_t i = 0; i + 2 < reads.size(); ++i) EXPECT_EQ(reads[i], 3 * rawPixels) << "search read " << i;
  EXPECT_EQ(reads[reads.size() - 2], band.whiteLines * sampleBytes * rawPixels);
  EXPECT_EQ(reads.back(), 10 * sampleBytes * rawPixels);
  EXPECT_LE(reads.size() - 2, 30u);

  const uint32_t tableBytes = static_cast<uint32_t>(2 * ShadingWords(rawPixels));
  const auto& address = device.controller.ShadingAddress;
  std::vector<MemoryWrite> expected = {{address[0], tableBytes}};
  if (!grey) expected = {{address[0], tableBytes}, {address[1], tableBytes}, {address[2], tableBytes}};
  EXPECT_EQ(ShadingWrites(device, log), expected);
  EXPECT_FALSE(scanner->LampOn());
}

std::string ResolutionName(const ::testing::TestParamInfo<ResolutionCase>& param) {
  return (param.param.mode == calibtest::kGrey8 ? "grey" : "colour") +
         std::to_string(param.param.scanDpi) + "dpi";
}

INSTANTIATE_TEST_SUITE_P(
    Scans, CalibrationAtResolution,
    ::testing::Values(ResolutionCase{calibtest::kColour8, 200, 300},
                      ResolutionCase{calibtest::kColour8, 300, 300},
                      ResolutionCase{calibtest::kColour8, 301, 600},
                      ResolutionCase{calibtest::kColour8, 600, 600},
                      ResolutionCase{calibtest::kColour8, 601, 1200},
                      ResolutionCase{calibtest::kColour8, 1200, 1200},
                      ResolutionCase{calibtest::kColour8, 1201, 2400},
                      ResolutionCase{calibtest::kColour16, 2400, 2400},
                      ResolutionCase{calibtest::kGrey8, 300, 300},
                      ResolutionCase{calibtest::kGrey8, 1200, 1200}),
    ResolutionName);

class PreMove : public calibtest::CalibrationTest, public ::testing::WithParamInterface<Band> {};

TEST_P(PreMove, MovesOntoTheCalibrationAreaFirst) {
  // Makes sure the calibration starts with a move away from home over the
  // band's distance (225 at 300 dpi, 250 otherwise, as 2 x distance
  // microsteps of the move table's quarter steps): the scanner is unplugged
  // at the first image read, so the carriage stays where the pre-move put it.
  const Band band = GetParam();
  PrepareScanner(calibtest::kColour8, band.dpi);
  ASSERT_TRUE(scanner->AtHome());
  scanner->InjectFault({kvrsim::FaultAction::Unplug, kvrsim::TransferKind::BulkIn, 1});
  EXPECT_EQ(Calibrate(), 0);
  EXPECT_EQ(scanner->CarriageMicrosteps(), int64_t{band.preMoveSteps} * 2 * 16 / 4);
  EXPECT_EQ(scanner->PassesStarted(), 1u);
}

std::string PreMoveName(const ::testing::TestParamInfo<Band>& param) {
  return std::to_string(param.param.dpi) + "dpi";
}

INSTANTIATE_TEST_SUITE_P(Bands, PreMove, ::testing::ValuesIn(kBands), PreMoveName);

TEST_F(CalibrationSequence, FailedPreMoveChangesNothing) {
  // Makes sure a failed pre-move ends the calibration with 0 before any pass,
  // leaving the stored settings and their references as they were.
  PrepareScanner(calibtest::kColour8, 300);
  auto earlier = std::make_shared<std::vector<uint16_t>>(3888, 1);
  kvr::CalibrationState& state = kvr::TheLibrary().calibration;
  state.white.red = earlier;
  const kvr::CalibrationState before = state;
  scanner->InjectFault({kvrsim::FaultAction::Fail, kvrsim::TransferKind::ControlOut, 1});
  EXPECT_EQ(Calibrate(), 0);
  EXPECT_EQ(scanner->PassesStarted(), 0u);
  EXPECT_EQ(state.white.red, earlier);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(state.afeOffset[c], before.afeOffset[c]);
    EXPECT_EQ(state.exposure[c], before.exposure[c]);
  }
  EXPECT_EQ(state.dark.red, nullptr);
  EXPECT_EQ(state.dark.green, nullptr);
  EXPECT_EQ(state.dark.blue, nullptr);
}

TEST_F(CalibrationSequence, WritesBackOffsetsExposuresAndReferencesOnly) {
  // Makes sure the write-back stores the calibrated offsets (those the AFE
  // now holds), exposures and the six colour references, and that the
  // shading tables in controller memory are built from the stored
  // references with plane 0 from blue, plane 1 from red, plane 2 from green.
  PrepareScanner(calibtest::kColour8, 200);
  const kvr::FrontEndDefaults defaults = kvrtest::StoredPlan().defaults;
  ASSERT_EQ(Calibrate(), 1);
  const kvr::CalibrationState& after = kvr::TheLibrary().calibration;

  const kvr::ReferenceLine* white[3] = {&after.white.red, &after.white.green, &after.white.blue};
  const kvr::ReferenceLine* dark[3] = {&after.dark.red, &after.dark.green, &after.dark.blue};
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(after.afeOffset[c], scanner->AfeRegister(static_cast<uint8_t>(5 + c)));
    EXPECT_GT(after.exposure[c], 0.01f);
    EXPECT_LE(after.exposure[c], defaults.exposureLimit);
    ASSERT_NE(*white[c], nullptr);
    ASSERT_NE(*dark[c], nullptr);
    EXPECT_EQ((*white[c])->size(), 3888u);
    EXPECT_EQ((*dark[c])->size(), 3888u);
  }
  EXPECT_EQ(after.whiteGrey, nullptr);

  // The planes differ (per-colour exposure and response), so a swapped
  // mapping shows as a table in the wrong region.
  EXPECT_NE(*after.white.red, *after.white.green);
  EXPECT_NE(*after.white.green, *after.white.blue);
  const kvr::ReferenceLine* whiteOfPlane[3] = {&after.white.blue, &after.white.red,
                                               &after.white.green};
  const kvr::ReferenceLine* darkOfPlane[3] = {&after.dark.blue, &after.dark.red,
                                              &after.dark.green};
  for (int p = 0; p < 3; ++p) {
    const std::vector<uint8_t> expected = TableOf(device, *whiteOfPlane[p], *darkOfPlane[p]);
    EXPECT_EQ(scanner->Memory(device.controller.ShadingAddress[p],
                              static_cast<uint32_t>(expected.size())),
              expected)
        << "plane " << p;
  }
  EXPECT_EQ(scanner->Register(0x01) & 0x02, 0);
}

TEST_F(CalibrationSequence, GreyScanMeasuresGreyReferencesOnly) {
  // Makes sure a grey scan sets the two grey references, leaves the colour
  // ones that were stored before, and loads its one table from them.
  PrepareScanner(calibtest::kGrey8, 300);
  auto earlierWhite = std::make_shared<std::vector<uint16_t>>(3888, 9);
  kvr::TheLibrary().calibration.white.green = earlierWhite;
  ASSERT_EQ(Calibrate(), 1);
  const kvr::CalibrationState& after = kvr::TheLibrary().calibration;
  EXPECT_EQ(after.white.green, earlierWhite);
  EXPECT_EQ(after.white.red, nullptr);
  EXPECT_EQ(after.dark.red, nullptr);
  ASSERT_NE(after.whiteGrey, nullptr);
  ASSERT_NE(after.darkGrey, nullptr);
  const std::vector<uint8_t> expected = TableOf(device, after.whiteGrey, after.darkGrey);
  EXPECT_EQ(
      scanner->Memory(device.controller.ShadingAddress[0], static_cast<uint32_t>(expected.size())),
      expected);
}

class FlatField : public calibtest::CalibrationTest, public ::testing::WithParamInterface<uint32_t> {
 protected:
  kvrsim::Options MakeOptions() override {
    kvrsim::Options options = kvrtest::ScannerOptions();
    options.document = kvrsim::MakeFlatDocument(0.8);
    options.noise = false;
    return options;
  }
};

TEST_P(FlatField, ShadedPassComesOutFlat) {
  // Makes sure the loaded shading tables correct the sensor's non-uniformity
  // and lamp fall-off: after a calibration, a 16-bit colour pass over a
  // uniform document with shading on has every pixel of the scan window
  // within 1 % of its component's mean.
  const uint32_t dpi = GetParam();
  PrepareScanner(calibtest::kColour16, dpi);
  ASSERT_EQ(Calibrate(), 1);
  const kvr::ScanPlan plan = kvrtest::StoredPlan();
  const auto firstPixel = static_cast<int32_t>(plan.window.firstPixel);
  const auto pixels = static_cast<int32_t>(dpi * 8);  // eight inches across
  const uint32_t rawLineBytes = plan.imagePass.lineBytes;
  ASSERT_EQ(kvr::SetLamp(device, 1), 1);
  ASSERT_EQ(kvr::PrepareImageScan(device, 0, 0, 1, kvrtest::StoredImagePass()), 1);
  ASSERT_EQ(kvr::StartPass(device), 1);
  constexpr int32_t kLines = 4;
  std::vector<uint8_t> lines(size_t{rawLineBytes} * kLines);
  ASSERT_EQ(
      kvr::ReadReorderedLines(device, kvr::ProgrammedPassFormat(device), lines.data(), kLines), 1);
  kvr::EndPass(device);

  for (int32_t line = 0; line < kLines; ++line) {
    for (uint32_t c = 0; c < 3; ++c) {
      std::vector<uint16_t> values;
      for (int32_t p = firstPixel; p < firstPixel + pixels; ++p) {
        const uint8_t* sample = lines.data() + size_t{rawLineBytes} * line + 6 * size_t(p) + 2 * c;
        values.push_back(static_cast<uint16_t>(sample[0] | (sample[1] << 8)));
      }
      double mean = 0;
      for (uint16_t v : values) mean += v;
      mean /= static_cast<double>(values.size());
      ASSERT_GT(mean, 20000.0) << "line " << line << " component " << c;
      const auto [low, high] = std::minmax_element(values.begin(), values.end());
      EXPECT_GE(*low, mean * 0.99) << "line " << line << " component " << c;
      EXPECT_LE(*high, mean * 1.01) << "line " << line << " component " << c;
    }
  }
}

std::string DpiName(const ::testing::TestParamInfo<uint32_t>& param) {
  return std::to_string(param.param) + "dpi";
}

INSTANTIATE_TEST_SUITE_P(Resolutions, FlatField, ::testing::Values(300u, 600u, 1200u, 2400u), DpiName);

TEST_F(CalibrationSequence, RepeatedCalibrationsKeepOnlyTheLatestReferences) {
  // Makes sure references do not accumulate: over 50 calibrations every
  // earlier generation of references is released as soon as the next one is
  // stored, and the stored settings are the only holder of the latest.
  PrepareScanner(calibtest::kColour8, 300);
  std::vector<std::weak_ptr<std::vector<uint16_t>>> generations;
  for (int run = 0; run < 50; ++run) {
    ASSERT_EQ(Calibrate(), 1) << "run " << run;
    const kvr::CalibrationState& state = kvr::TheLibrary().calibration;
    for (const kvr::ReferenceLine* line : {&state.white.red, &state.white.green, &state.white.blue,
                                           &state.dark.red, &state.dark.green, &state.dark.blue}) {
      generations.push_back(*line);
      EXPECT_EQ(line->use_count(), 1);
    }
    size_t live = 0;
    for (const auto& reference : generations) live += reference.expired() ? 0 : 1;
    EXPECT_EQ(live, 6u) << "run " << run;
  }
}

}  // namespace
