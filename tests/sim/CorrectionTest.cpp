// Tests of the corrections the controller applies from its memory: shading
// pairs (layout, block skipping, gain unity) and gamma tables; and of the
// white calibration strip's extent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "PassProgram.h"
#include "SimWire.h"
#include "VirtualScanner.h"

namespace kvrsim {
namespace {

using testing::PassProgram;
using testing::SimWire;

// Without noise, separate captures of one line differ only by what a test changes, so dark, white
// and corrected samples can be compared one by one.
Options Quiet() {
  Options options;
  options.noise = false;
  return options;
}

// Samples of plane `plane` of a 16-bit raw line, in raw order.
std::vector<uint32_t> Plane16(const std::vector<uint8_t>& data, uint32_t perPlane, uint32_t plane,
                              uint32_t line = 0, uint32_t planes = 3) {
  std::vector<uint32_t> out(perPlane);
  const size_t base = (size_t{line} * planes + plane) * perPlane * 2;
  for (uint32_t i = 0; i < perPlane; ++i) out[i] = data[base + 2 * i] | (data[base + 2 * i + 1] << 8);
  return out;
}

// One table layout with the passes that make and use it. The on-times, one per plane, stay below
// periodTicks in each case listed.
struct ShadingCase {
  const char* what;
  bool blockSkip;
  uint8_t sensorCode;
  uint32_t windowUnits;
  uint16_t captureResolution;  // resolution of the reference captures
  uint16_t scanResolution;     // resolution of the corrected pass
  uint32_t periodTicks;
  std::vector<uint32_t> onTicks;
  // Selects which gain word means 1.0, 16384 or 8192; the pass setting and the uploaded gains must
  // both follow it.
  bool unity16384;
};

// Each test makes several captures on one scanner, so registers and uploaded tables carry over
// from one capture to the next.
class Shading : public ::testing::TestWithParam<ShadingCase> {
 protected:
  Shading() { scanner.SetCarriageMicrosteps(16 * 250); }

  PassProgram Base(const ShadingCase& shading) const {
    PassProgram pass;
    pass.sensorCode = shading.sensorCode;
    pass.windowUnits = shading.windowUnits;
    pass.resolution = shading.captureResolution;
    pass.periodTicks = shading.periodTicks;
    pass.onTicks = shading.onTicks;
    pass.unity16384 = shading.unity16384;
    // The timing mode goes with the table layout: mode 0 with tables that skip the block ends,
    // mode 2 with contiguous ones.
    pass.timingMode = shading.blockSkip ? 0 : 2;
    pass.offsets = {258, 258, 258};
    pass.sixteenBit = true;
    pass.lines = 1;
    return pass;
  }
  // Returns an empty vector if the pass does not start, which callers must check before taking
  // planes out of it. Register 0x01 is cleared only after the whole image has been read.
  std::vector<uint8_t> Capture(const PassProgram& pass) {
    if (!pass.Start(wire)) return {};
    std::vector<uint8_t> data = wire.ReadImage(pass.lines * pass.LineBytes());
    wire.Write({{0x01, 0x00}});
    return data;
  }
  // Builds and uploads the table of one plane: 12 leading words, then
  // (dark, gain) pairs, skipping words 252..255 of each block when asked.
  void Upload(uint32_t plane, const std::vector<uint32_t>& white, const std::vector<uint32_t>& dark,
              bool blockSkip, uint32_t unity) {
    // With 12 leading words, the first 256-word block holds 120 pairs (12 + 240 = 252) and later
    // blocks hold 126. The count is even at every pair, so the test for 252 cannot be stepped
    // over.
    std::vector<uint16_t> words(12, 0);
    for (size_t i = 0; i < white.size(); ++i) {
      // A sample no brighter than its dark value gets span 1, which avoids unsigned wrap-around
      // and division by zero. A span of 30720 gives twice unity, since 61440 / 30720 = 2. At unity
      // 16384, spans of 15360 or less reach the 65535 cap, a gain of almost 4.
      const uint32_t span = white[i] > dark[i] ? white[i] - dark[i] : 1;
      words.push_back(static_cast<uint16_t>(dark[i]));
      words.push_back(static_cast<uint16_t>(std::min<uint64_t>(uint64_t{unity} * 61440u / span, 65535)));
      if (blockSkip && words.size() % 256 == 252) words.resize(words.size() + 4, 0);
    }
    // Planes 0, 1 and 2 land at offsets 0x14000, 0x34000 and 0x54000. A failed ASSERT here leaves
    // only this helper, not the calling test.
    ASSERT_EQ(wire.WriteWords(0x10000000 + (10 + 16 * plane) * 0x2000, words), Status::Ok);
  }

  VirtualScanner scanner{Quiet()};
  // Declared after scanner because it is built from it; members are initialised in declaration
  // order.
  SimWire wire{scanner};
};

TEST_P(Shading, FlattensTheWhiteStrip) {
  // Makes sure uploaded shading pairs turn the uneven white line into a flat 61440.
  const ShadingCase& shading = GetParam();
  // These are the table positions in units of 0x2000, the same 10, 26 and 42 that Upload computes
  // as 10 + 16 * plane.
  ASSERT_EQ(wire.Write({{0xD0, 10}, {0xD1, 26}, {0xD2, 42}}), Status::Ok);
  PassProgram pass = Base(shading);
  const uint32_t perPlane = 3 * pass.SamplesPerSegment();
  const std::vector<uint8_t> white = Capture(pass);
  // Only the lamp changes between the two captures, so their difference at each sample is the
  // light alone.
  pass.lamp = false;
  const std::vector<uint8_t> dark = Capture(pass);
  ASSERT_FALSE(white.empty());
  ASSERT_FALSE(dark.empty());
  for (uint32_t plane = 0; plane < 3; ++plane) {
    Upload(plane, Plane16(white, perPlane, plane), Plane16(dark, perPlane, plane), shading.blockSkip,
           shading.unity16384 ? 16384 : 8192);
  }
  // Uncorrected, lamp fall-off and pixel response show.
  const std::vector<uint32_t> raw = Plane16(white, perPlane, 1);
  // Guards against an empty success: if the raw line were already flat, the check after correction
  // would prove little.
  EXPECT_GT(double(*std::max_element(raw.begin(), raw.end())) / *std::min_element(raw.begin(), raw.end()),
            1.3);
  pass.lamp = true;
  pass.shading = true;
  // The table keeps the capture resolution while the pass may use another, as in the 1200 to 800
  // case. The samples per plane must therefore be worked out again below.
  pass.resolution = shading.scanResolution;
  const std::vector<uint8_t> corrected = Capture(pass);
  ASSERT_FALSE(corrected.empty());
  const uint32_t outPerPlane = 3 * pass.SamplesPerSegment();
  for (uint32_t plane = 0; plane < 3; ++plane) {
    const std::vector<uint32_t> values = Plane16(corrected, outPerPlane, plane);
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    EXPECT_GT(*low, 61440 * 0.99) << shading.what << " plane " << plane << " at " << (low - values.begin()) << " of " << values.size();
    EXPECT_LT(*high, 61440 * 1.01) << shading.what << " plane " << plane;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Shading,
    ::testing::Values(
        ShadingCase{"600 dpi, block skipping", true, 2, 2592, 2400, 2400, 3636, {3300, 2800, 1600}, true},
        ShadingCase{"300 dpi table serving 200 dpi", true, 1, 1296, 1200, 800, 1548, {1400, 1200, 700}, true},
        ShadingCase{"1200 dpi, 8192 unity, no skipping", false, 2, 5184, 2400, 2400, 10332,
                    {7000, 6000, 3300}, false}));

// The same line is captured twice, first at 16 bits as the reference input and then at 8 bits
// through the tables. The reference has to be read before the tables are uploaded.
TEST(Gamma, EachPlaneUsesItsOwnTable) {
  // Makes sure output = gamma table of the plane at the 16-bit input, then >> 8 for 8 bits.
  VirtualScanner scanner{Quiet()};
  SimWire wire{scanner};
  scanner.SetCarriageMicrosteps(16 * 250);
  PassProgram pass;
  pass.sixteenBit = true;
  pass.offsets = {258, 258, 258};
  pass.lines = 1;
  ASSERT_TRUE(pass.Start(wire));
  const std::vector<uint8_t> linear = wire.ReadImage(pass.LineBytes());
  ASSERT_EQ(wire.Write({{0x01, 0x00}}), Status::Ok);
  // Table 0 inverts, table 1 halves, table 2 is a constant.
  std::array<std::vector<uint16_t>, 3> tables;
  // Entry j stands for input (j + 1) * 256, so the last one would be 65536 and is capped.
  // Neighbouring entries of table 0 differ by 256, one step of the 8-bit output, and the
  // comparison below allows that much.
  for (uint32_t j = 0; j < 256; ++j) {
    tables[0].push_back(static_cast<uint16_t>(65535 - std::min<uint32_t>((j + 1) * 256, 65535)));
    tables[1].push_back(static_cast<uint16_t>(std::min<uint32_t>((j + 1) * 128, 65535)));
    tables[2].push_back(0x4000);
  }
  // Each table is 256 words of two bytes, hence the 0x200 spacing.
  for (uint32_t t = 0; t < 3; ++t) ASSERT_EQ(wire.WriteWords(0x01000000 + 0x200 * t, tables[t]), Status::Ok);
  pass.sixteenBit = false;
  ASSERT_TRUE(pass.Start(wire));
  const std::vector<uint8_t> mapped = wire.ReadImage(pass.LineBytes());
  const uint32_t perPlane = 3 * pass.SamplesPerSegment();
  int wrong = 0;
  for (uint32_t i = 0; i < perPlane; i += 7) {
    const std::vector<uint32_t> in = {Plane16(linear, perPlane, 0)[i], Plane16(linear, perPlane, 1)[i],
                                      Plane16(linear, perPlane, 2)[i]};
    // For an input of 32768, table 0 should give 32767 >> 8 = 127 and table 1 should give 16384 >>
    // 8 = 64. The constant table gets no tolerance because all its entries are equal.
    wrong += std::abs(int(mapped[i]) - int((65535 - in[0]) >> 8)) > 1;
    wrong += std::abs(int(mapped[perPlane + i]) - int((in[1] / 2) >> 8)) > 1;
    wrong += mapped[2 * perPlane + i] != 0x40;
  }
  EXPECT_EQ(wrong, 0);
}

TEST(GreyExposure, ThreeOnTimesAddUp) {
  // Makes sure a grey exposure sums the red, green and blue parts of its cumulative on-times.
  VirtualScanner scanner{Quiet()};
  SimWire wire{scanner};
  scanner.SetCarriageMicrosteps(16 * 250);
  auto capture = [&](PassProgram pass) {
    pass.Start(wire);
    std::vector<uint8_t> data = wire.ReadImage(pass.LineBytes());
    wire.Write({{0x01, 0x00}});
    return data;
  };
  PassProgram colour;
  colour.sixteenBit = true;
  colour.lines = 1;
  colour.periodTicks = 8000;
  colour.offsets = {256, 256, 256};
  colour.onTicks = {800, 600, 300};
  const std::vector<uint8_t> lit = capture(colour);
  colour.lamp = false;
  const std::vector<uint8_t> dark = capture(colour);
  PassProgram grey = colour;
  // The copy was taken after the lamp was switched off for the dark capture, so it must be
  // switched on again.
  grey.lamp = true;
  grey.planes = 1;
  grey.greyExposure = true;
  // Running totals of the colour on-times: 800, then 800 + 600, then 1400 + 300.
  grey.onTicks = {800, 1400, 1700};
  const std::vector<uint8_t> greyLine = capture(grey);
  const uint32_t perPlane = 3 * colour.SamplesPerSegment();
  double worst = 0;
  for (uint32_t i = 100; i < perPlane; i += 97) {
    // The dark level is removed from each colour before adding, otherwise it would count three
    // times against once in the grey line. With dark 1000 and colours 5000, 4000 and 3000, the
    // light is 9000 and grey should read 10000. Plane 0 supplies the dark level for all, the
    // offsets being equal.
    const double base = Plane16(dark, perPlane, 0)[i];
    double light = 0;
    for (uint32_t plane = 0; plane < 3; ++plane) light += Plane16(lit, perPlane, plane)[i] - base;
    const double greyLight = Plane16(greyLine, perPlane, 0, 0, 1)[i] - base;
    worst = std::max(worst, std::fabs(greyLight / light - 1));
  }
  EXPECT_LT(worst, 0.01);
}

struct WhiteCapture {
  const char* what;
  uint32_t preMoveMicrosteps;  // where the pre-move ends: 2 x distance quarter steps
  uint32_t periodTicks;
  uint32_t planes;
  uint32_t lines;
  // Zero demands that the whole capture stay on the strip; otherwise this is the expected overrun,
  // within 2 lines.
  uint32_t linesOnTheGlass;
};

class CalibrationStrip : public ::testing::TestWithParam<WhiteCapture> {};

// Only positions reported by the scanner after Start are checked; no image data is read.
TEST_P(CalibrationStrip, HoldsEveryLineOfTheWhiteCapture) {
  // Makes sure a white capture at the shading speed after the pre-move sees only the strip.
  const WhiteCapture& capture = GetParam();
  Options options;
  options.countingPattern = true;
  VirtualScanner scanner{options};
  SimWire wire{scanner};
  scanner.SetCarriageMicrosteps(4 * capture.preMoveMicrosteps);
  PassProgram pass;
  pass.moving = true;
  pass.planes = capture.planes;
  pass.periodTicks = capture.periodTicks;
  pass.lines = capture.lines;
  pass.primaryTable = std::vector<uint16_t>(24, 1363);
  pass.primaryTable[0] = 65535;
  pass.startMicrosteps = 8;
  ASSERT_TRUE(pass.Start(wire));
  const double top = VirtualScanner::DocumentTopInches();
  // Makes CalibrationStripInches the midpoint between the strip's start and the document's top
  // edge. If it were 0.5 and the top 0.75, the strip would start at 0.25.
  const double stripStart = 2 * VirtualScanner::CalibrationStripInches() - top;
  const double first = scanner.FirstLineInches() + top;
  const double last = first + (capture.lines - 1) * scanner.LinePitchInches();
  // A full line pitch must remain free before the first line, and likewise after the last when no
  // overrun is expected.
  EXPECT_GT(first - scanner.LinePitchInches(), stripStart) << capture.what;
  if (capture.linesOnTheGlass == 0) {
    EXPECT_LT(last + scanner.LinePitchInches(), top) << capture.what;
  } else {
    // The 2400 dpi capture runs on over the glass; its lines there are
    // fewer than the low end its trimmed mean drops (3/4 of n - n/2).
    const double onGlass = (last - top) / scanner.LinePitchInches() + 1;
    // For 120 lines the limit below is 3 * 60 / 4 = 45, so it is stricter than the 46 this
    // tolerance would admit.
    EXPECT_NEAR(onGlass, capture.linesOnTheGlass, 2) << capture.what;
    EXPECT_LT(onGlass, 3 * (capture.lines - capture.lines / 2) / 4) << capture.what;
  }
}

// Both 2400 dpi rows take the overrun branch; the others must end before the glass.
INSTANTIATE_TEST_SUITE_P(
    Bands, CalibrationStrip,
    ::testing::Values(WhiteCapture{"300 dpi colour", 450, 1548, 3, 113, 0},
                      WhiteCapture{"600 dpi colour", 500, 3636, 3, 89, 0},
                      WhiteCapture{"1200 dpi colour", 500, 10332, 3, 39, 0},
                      WhiteCapture{"2400 dpi colour", 500, 12352, 3, 120, 44},
                      WhiteCapture{"2400 dpi grey", 500, 36948, 1, 120, 44},
                      WhiteCapture{"300 dpi grey", 450, 4644, 1, 113, 0}));

}  // namespace
}  // namespace kvrsim
