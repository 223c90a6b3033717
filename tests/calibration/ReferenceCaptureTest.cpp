// The white reference capture on a virtual scanner whose every line is
// different: the counting pattern puts the line number in each sample's
// high byte, so the sorted values of a position are its lines in order and
// the reference tells exactly which lines the trimmed mean kept. The line
// counts of the calibration bands are odd at 300, 600 and 1200 dpi, where
// the window of n / 2 lines leaves an odd surplus to trim.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "calibration/CalibrationFixture.h"
#include "calibration/ReferenceCapture.h"

namespace calibtest {
namespace {

class WhiteReferenceWindow : public CalibrationTest,
                             public ::testing::WithParamInterface<Band> {
 protected:
  kvrsim::Options MakeOptions() override {
    kvrsim::Options options = kvrtest::ScannerOptions();
    options.countingPattern = true;
    return options;
  }
};

// The reference value at raw index `r` of raw plane `plane` when lines
// first .. last of the capture are averaged: the counting sample of each
// line at the sensor position the raw index carries (three segments
// interleaved, each written from its end).
uint16_t MeanOfLines(uint32_t first, uint32_t last, uint32_t plane, uint32_t r,
                     uint32_t segmentSamples) {
  const uint32_t segment = 2 - r % 3;
  const uint32_t position = segment * segmentSamples + (segmentSamples - 1 - r / 3);
  uint64_t sum = 0;
  for (uint32_t line = first; line <= last; ++line)
    sum += kvrsim::CountingSample(line, plane, position);
  return static_cast<uint16_t>(sum / (last - first + 1));
}

struct Window {
  uint32_t first;
  uint32_t last;
};

TEST_P(WhiteReferenceWindow, KeepsTheMiddleLinesOfTheCapture) {
  // Makes sure the capture averages exactly the lines 42..97 of 113, 33..76
  // of 89, 15..33 of 39 and 45..104 of 120, in every colour and position,
  // and in grey.
  const Band& band = GetParam();
  // n / 2 lines, the surplus cut three quarters from the low end.
  const Window window = band.dpi == 300    ? Window{42, 97}
                        : band.dpi == 600  ? Window{33, 76}
                        : band.dpi == 1200 ? Window{15, 33}
                                           : Window{45, 104};
  const auto rawPixels = static_cast<uint32_t>(band.rawPixels);
  const uint32_t segmentSamples = rawPixels / 3;

  for (const bool grey : {false, true}) {
    SCOPED_TRACE(grey ? "grey" : "colour");
    PrepareScanner(grey ? kGrey8 : kColour8, band.dpi);
    const SearchStart start = SearchSettings(band);
    kvr::CapturedReferences captured;
    ASSERT_EQ(kvr::CaptureReference(device, start.window, start.values, kvr::ReferenceKind::White,
                                    grey, band.whiteLines, captured),
              1);
    // Red, green and blue come from raw planes 1, 2 and 0; grey from its one plane.
    struct Output {
      const kvr::ReferenceLine& line;
      uint32_t plane;
    };
    const std::vector<Output> outputs =
        grey ? std::vector<Output>{{captured.grey, 0}}
             : std::vector<Output>{
                   {captured.colour.red, 1}, {captured.colour.green, 2}, {captured.colour.blue, 0}};
    for (const Output& output : outputs) {
      ASSERT_TRUE(output.line);
      ASSERT_EQ(output.line->size(), rawPixels);
      int mismatches = 0;
      for (uint32_t r = 0; r < rawPixels; ++r) {
        const uint16_t want = MeanOfLines(window.first, window.last, output.plane, r,
                                          segmentSamples);
        if ((*output.line)[r] != want && ++mismatches <= 3)
          ADD_FAILURE() << "plane " << output.plane << " raw index " << r << ": "
                        << (*output.line)[r] << ", lines " << window.first << ".."
                        << window.last << " give " << want;
      }
      EXPECT_EQ(mismatches, 0) << "plane " << output.plane;
    }
    kvr::CloseDevice(device);
  }
}

INSTANTIATE_TEST_SUITE_P(Bands, WhiteReferenceWindow, ::testing::ValuesIn(kBands),
                         [](const ::testing::TestParamInfo<Band>& band) {
                           return std::to_string(band.param.dpi) + "dpi";
                         });

}  // namespace
}  // namespace calibtest
