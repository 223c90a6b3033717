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
  kvr::TheLibrary().calibration.whiteReference[0] = earlier;
  const kvr::ScanSettings before = kvr::StoredScanSettings();
  scanner->InjectFault({kvrsim::FaultAction::Fail, kvrsim::TransferKind::ControlOut, 1});
  EXPECT_EQ(Calibrate(), 0);
  EXPECT_EQ(scanner->PassesStarted(), 0u);
  EXPECT_EQ(kvr::StoredScanSettings().whiteReference[0], earlier);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(kvr::StoredScanSettings().afeOffset[c], before.afeOffset[c]);
    EXPECT_EQ(kvr::StoredScanSettings().exposure[c], before.exposure[c]);
    EXPECT_EQ(kvr::TheLibrary().calibration.darkReference[c], nullptr);
  }
}

TEST_F(CalibrationSequence, WritesBackOffsetsExposuresAndReferencesOnly) {
  // Makes sure the write-back stores the calibrated offsets (those the AFE
  // now holds), exposures and the six colour references, keeps the offset
  // indexes and every geometry field of the scan, and that the shading
  // tables in controller memory are built from the stored references with
  // plane 0 from whiteReference[2], plane 1 from [0], plane 2 from [1].
  PrepareScanner(calibtest::kColour8, 200);
  const kvr::ScanSettings before = kvr::StoredScanSettings();
  ASSERT_EQ(Calibrate(), 1);
  const kvr::ScanSettings after = kvr::StoredScanSettings();

  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(after.afeOffset[c], scanner->AfeRegister(static_cast<uint8_t>(5 + c)));
    EXPECT_EQ(after.afeOffsetIndex[c], before.afeOffsetIndex[c]);
    EXPECT_GT(after.exposure[c], 0.01f);
    EXPECT_LE(after.exposure[c], before.exposureLimit);
    ASSERT_NE(after.whiteReference[c], nullptr);
    ASSERT_NE(after.darkReference[c], nullptr);
    EXPECT_EQ(after.whiteReference[c]->size(), 3888u);
    EXPECT_EQ(after.darkReference[c]->size(), 3888u);
  }
  EXPECT_EQ(after.whiteReferenceGrey, nullptr);
  EXPECT_EQ(after.resolution, 200u);
  EXPECT_EQ(after.rawPixels, before.rawPixels);
  EXPECT_EQ(after.segmentPixels, before.segmentPixels);
  EXPECT_EQ(after.pixelOffset, before.pixelOffset);
  EXPECT_EQ(after.pixelsPerLine, before.pixelsPerLine);
  EXPECT_EQ(after.lineCount, before.lineCount);
  EXPECT_EQ(after.rawLineBytes, before.rawLineBytes);
  EXPECT_EQ(after.isGrey, before.isGrey);
  EXPECT_EQ(after.bitsPerSample, before.bitsPerSample);
  EXPECT_EQ(after.linePeriod, before.linePeriod);
  EXPECT_EQ(after.exposureLimit, before.exposureLimit);

  // The planes differ (per-colour exposure and response), so a swapped
  // mapping shows as a table in the wrong region.
  EXPECT_NE(*after.whiteReference[0], *after.whiteReference[1]);
  EXPECT_NE(*after.whiteReference[1], *after.whiteReference[2]);
  const kvr::ReferenceLine* whiteOfPlane[3] = {&after.whiteReference[2], &after.whiteReference[0],
                                               &after.whiteReference[1]};
  const kvr::ReferenceLine* darkOfPlane[3] = {&after.darkReference[2], &after.darkReference[0],
                                              &after.darkReference[1]};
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
  kvr::TheLibrary().calibration.whiteReference[1] = earlierWhite;
  ASSERT_EQ(Calibrate(), 1);
  const kvr::ScanSettings after = kvr::StoredScanSettings();
  EXPECT_EQ(after.whiteReference[1], earlierWhite);
  EXPECT_EQ(after.whiteReference[0], nullptr);
  EXPECT_EQ(after.darkReference[0], nullptr);
  ASSERT_NE(after.whiteReferenceGrey, nullptr);
  ASSERT_NE(after.darkReferenceGrey, nullptr);
  EXPECT_EQ(after.isGrey, 1);
  const std::vector<uint8_t> expected =
      TableOf(device, after.whiteReferenceGrey, after.darkReferenceGrey);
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
  kvr::ScanSettings s = kvr::StoredScanSettings();
  s.pixelsPerLine = static_cast<int32_t>(dpi * 8);  // eight inches across
  ASSERT_EQ(kvr::SetLamp(device, 1), 1);
  ASSERT_EQ(kvr::PrepareImageScan(device, 0, 0, 1, s), 1);
  ASSERT_EQ(kvr::StartPass(device), 1);
  constexpr int32_t kLines = 4;
  std::vector<uint8_t> lines(size_t{s.rawLineBytes} * kLines);
  ASSERT_EQ(
      kvr::ReadReorderedLines(device, kvr::ProgrammedPassFormat(device), lines.data(), kLines), 1);
  kvr::EndPass(device);

  for (int32_t line = 0; line < kLines; ++line) {
    for (uint32_t c = 0; c < 3; ++c) {
      std::vector<uint16_t> values;
      for (int32_t p = s.pixelOffset; p < s.pixelOffset + s.pixelsPerLine; ++p) {
        const uint8_t* sample = lines.data() + size_t{s.rawLineBytes} * line + 6 * size_t(p) + 2 * c;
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
    for (int c = 0; c < 3; ++c) {
      generations.push_back(kvr::TheLibrary().calibration.whiteReference[c]);
      generations.push_back(kvr::TheLibrary().calibration.darkReference[c]);
      EXPECT_EQ(kvr::TheLibrary().calibration.whiteReference[c].use_count(), 1);
      EXPECT_EQ(kvr::TheLibrary().calibration.darkReference[c].use_count(), 1);
    }
    size_t live = 0;
    for (const auto& reference : generations) live += reference.expired() ? 0 : 1;
    EXPECT_EQ(live, 6u) << "run " << run;
  }
}

}  // namespace
