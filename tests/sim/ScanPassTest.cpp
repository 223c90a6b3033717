// Tests of scan passes programmed by hand: raw line length and interleave,
// data state and count registers, line count, and vertical geometry.
#include <gtest/gtest.h>

#include <cmath>

#include "PassProgram.h"
#include "SimWire.h"
#include "VirtualScanner.h"

namespace kvrsim {
namespace {

using testing::PassProgram;
using testing::SimWire;

Options Counting() {
  Options options;
  options.countingPattern = true;
  return options;
}

struct LayoutCase {
  const char* what;
  uint8_t sensorCode;
  uint32_t windowUnits;
  uint16_t resolution;
  uint32_t planes;
  bool sixteenBit;
  uint32_t expectedSamples;
};

class RawLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(RawLayout, LinesHoldPlanesOfInterleavedSegments) {
  // Makes sure every raw sample 3m+e of a plane carries pixel (3-e)c-1-m of that plane.
  const LayoutCase& layout = GetParam();
  VirtualScanner scanner{Counting()};
  SimWire wire{scanner};
  PassProgram pass;
  pass.sensorCode = layout.sensorCode;
  pass.windowUnits = layout.windowUnits;
  pass.resolution = layout.resolution;
  pass.planes = layout.planes;
  pass.sixteenBit = layout.sixteenBit;
  pass.lines = 3;
  ASSERT_EQ(pass.SamplesPerSegment(), layout.expectedSamples);
  ASSERT_TRUE(pass.Start(wire));
  const uint32_t c = layout.expectedSamples;
  const uint32_t bytesPerSample = layout.sixteenBit ? 2 : 1;
  const uint32_t lineBytes = layout.planes * 3 * c * bytesPerSample;
  const std::vector<uint8_t> data = wire.ReadImage(3 * lineBytes);
  ASSERT_EQ(data.size(), 3u * lineBytes) << layout.what;
  int wrong = 0;
  for (uint32_t line = 0; line < 3; ++line) {
    for (uint32_t plane = 0; plane < layout.planes; ++plane) {
      for (uint32_t raw = 0; raw < 3 * c; ++raw) {
        const uint32_t m = raw / 3;
        const uint32_t e = raw % 3;
        const uint16_t expected = CountingSample(line, plane, (3 - e) * c - 1 - m);
        const size_t at = size_t{line} * lineBytes + (size_t{plane} * 3 * c + raw) * bytesPerSample;
        const uint16_t got = layout.sixteenBit ? static_cast<uint16_t>(data[at] | (data[at + 1] << 8))
                                               : data[at];
        const uint16_t want = layout.sixteenBit ? expected : (expected & 0xFF);
        wrong += got != want;
      }
    }
  }
  EXPECT_EQ(wrong, 0) << layout.what;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, RawLayout,
    ::testing::Values(LayoutCase{"colour 8-bit 600 dpi", 2, 2592, 2400, 3, false, 2592},
                      LayoutCase{"colour 16-bit 1200 dpi", 2, 5184, 2400, 3, true, 5184},
                      LayoutCase{"grey 16-bit 300 dpi", 1, 1296, 1200, 1, true, 1296},
                      LayoutCase{"grey 8-bit 200 dpi", 1, 1296, 800, 1, false, 864},
                      LayoutCase{"colour 8-bit 2400 dpi", 2, 10368, 2400, 3, false, 10368}));

TEST(ScanPass, DataStateAndCountFollowDeviceTime) {
  // Makes sure bit 6 shows a pass without data, then bit 4 and the byte count do.
  VirtualScanner scanner{Counting()};
  SimWire wire{scanner};
  PassProgram pass;
  pass.lines = 4;
  pass.periodTicks = 40000;  // 10 ms per exposure, 30 ms per line
  ASSERT_TRUE(pass.Start(wire));
  EXPECT_EQ(scanner.PassesStarted(), 1u);
  uint8_t status = wire.Read(0x101);
  EXPECT_EQ(status & 0x50, 0x40);
  uint32_t count = 1;
  ASSERT_TRUE(wire.Read32(0x102, &count));
  EXPECT_EQ(count, 0u);
  int reads = 0;
  while (!((status = wire.Read(0x101)) & 0x10) && reads < 100000) ++reads;
  ASSERT_TRUE(status & 0x10);
  EXPECT_GE(scanner.DeviceTimeMs(), 30.0);
  ASSERT_TRUE(wire.Read32(0x102, &count));
  EXPECT_GE(count, pass.LineBytes());
  EXPECT_EQ(count % pass.LineBytes(), 0u);
  // Reading all four lines works; a fifth never comes.
  EXPECT_EQ(wire.ReadImage(4 * pass.LineBytes()).size(), 4u * pass.LineBytes());
  EXPECT_TRUE(wire.ReadImage(pass.LineBytes()).empty());
  EXPECT_EQ(wire.Read(0x101) & 0x50, 0);
  EXPECT_TRUE(wire.Read32(0x102, &count));
  EXPECT_EQ(count, 0u);
}

TEST(ScanPass, PartialReadsContinueTheSameLines) {
  // Makes sure reads of odd sizes hand out the bytes in order, nothing lost or doubled.
  VirtualScanner whole{Counting()};
  VirtualScanner pieces{Counting()};
  SimWire wholeWire{whole};
  SimWire piecesWire{pieces};
  PassProgram pass;
  pass.lines = 5;
  ASSERT_TRUE(pass.Start(wholeWire));
  ASSERT_TRUE(pass.Start(piecesWire));
  const std::vector<uint8_t> expected = wholeWire.ReadImage(5 * pass.LineBytes());
  std::vector<uint8_t> got;
  for (uint32_t piece : {1000u, pass.LineBytes(), 7u, 4 * pass.LineBytes() - 1007u}) {
    const std::vector<uint8_t> part = piecesWire.ReadImage(piece);
    ASSERT_EQ(part.size(), piece);
    got.insert(got.end(), part.begin(), part.end());
  }
  EXPECT_EQ(got, expected);
}

TEST(ScanPass, EndingThePassStopsProduction) {
  // Makes sure clearing the enable bit keeps what was captured and produces no more.
  VirtualScanner scanner{Counting()};
  SimWire wire{scanner};
  PassProgram pass;
  pass.lines = 100;
  ASSERT_TRUE(pass.Start(wire));
  ASSERT_EQ(wire.ReadImage(2 * pass.LineBytes()).size(), 2u * pass.LineBytes());
  ASSERT_EQ(wire.Write({{0x01, 0x00}}), Status::Ok);
  const uint32_t buffered = scanner.ImageBytesBuffered();
  EXPECT_EQ(buffered % pass.LineBytes(), 0u);
  if (buffered > 0) {
    EXPECT_EQ(wire.ReadImage(buffered).size(), buffered);
  }
  EXPECT_TRUE(wire.ReadImage(pass.LineBytes()).empty());
  EXPECT_EQ(wire.Read(0x101) & 0x50, 0);
}

struct PitchCase {
  const char* what;
  uint32_t periodTicks;
  uint8_t lineRepeat;
  uint8_t primaryCode;
  uint32_t microsteps;
  uint16_t scanEntry;
  uint32_t planes;
};

class LinePitch : public ::testing::TestWithParam<PitchCase> {};

TEST_P(LinePitch, FollowsStepTableStepTypeAndLinePeriod) {
  // Makes sure the lines of a moving pass are spaced by the distance the carriage travels per line.
  const PitchCase& pitch = GetParam();
  VirtualScanner scanner{Counting()};
  SimWire wire{scanner};
  PassProgram pass;
  pass.moving = true;
  pass.planes = pitch.planes;
  pass.periodTicks = pitch.periodTicks;
  pass.lineRepeat = pitch.lineRepeat;
  pass.primaryCode = pitch.primaryCode;
  pass.primaryTable = {60000, 20000, 5000, pitch.scanEntry};
  pass.lines = 50;
  ASSERT_TRUE(pass.Start(wire));
  const double lineTicks = double(pitch.planes) * pitch.periodTicks * (pitch.lineRepeat + 1);
  const double expected = lineTicks / (pitch.scanEntry * double(pitch.microsteps)) / 600.0;
  EXPECT_NEAR(scanner.LinePitchInches(), expected, expected * 1e-6) << pitch.what;
  // The first line is captured after the 4-entry ramp, at half a line of travel.
  const double rampInches = 4.0 / pitch.microsteps / 600.0;
  EXPECT_NEAR(scanner.FirstLineInches() + VirtualScanner::DocumentTopInches(), rampInches + expected / 2,
              1e-6)
      << pitch.what;
  ASSERT_EQ(wire.ReadImage(50 * pass.LineBytes()).size(), 50u * pass.LineBytes());
  EXPECT_GT(scanner.CarriageInches(), rampInches + 49 * expected);
}

INSTANTIATE_TEST_SUITE_P(
    Resolutions, LinePitch,
    ::testing::Values(PitchCase{"colour 600 dpi", 3636, 0, 3, 8, 1363, 3},
                      PitchCase{"colour 300 dpi", 1548, 1, 2, 4, 1161, 3},
                      PitchCase{"colour 1200 dpi", 10332, 0, 3, 8, 7749, 3},
                      PitchCase{"grey 600 dpi", 10908, 0, 3, 8, 1363, 1}));

TEST(ScanPass, FastFeedThenRampThenStartOffset) {
  // Makes sure a fast feed runs the move table before the scan ramp and the start offset.
  VirtualScanner scanner{Counting()};
  SimWire wire{scanner};
  PassProgram pass;
  pass.moving = true;
  pass.fastFeed = true;
  pass.secondaryTable = std::vector<uint16_t>(8, 3000);
  pass.secondaryCode = 1;  // half steps
  pass.feedCount = 400;    // 200 full steps
  pass.startMicrosteps = 8;
  pass.lines = 2;
  ASSERT_TRUE(pass.Start(wire));
  // 8 + 400 + 8 half steps, 4 eighth steps of ramp, 8 eighth steps of offset.
  const double feedInches = (416 / 2.0 + 4 / 8.0 + 8 / 8.0) / 600.0;
  const double pitch = 3.0 * 3636 / (1363 * 8.0) / 600.0;
  EXPECT_NEAR(scanner.FirstLineInches() + VirtualScanner::DocumentTopInches(), feedInches + pitch / 2, 1e-6);
  EXPECT_TRUE(wire.Read(0x101) & 0x01);
}

TEST(ScanPass, StationaryPassLeavesTheCarriage) {
  // Makes sure a pass without the moving bit captures every line at one place.
  VirtualScanner scanner{Counting()};
  SimWire wire{scanner};
  scanner.SetCarriageMicrosteps(16 * 300);
  PassProgram pass;
  pass.lines = 10;
  ASSERT_TRUE(pass.Start(wire));
  EXPECT_FALSE(wire.Read(0x101) & 0x01);
  EXPECT_EQ(scanner.LinePitchInches(), 0.0);
  EXPECT_NEAR(scanner.FirstLineInches() + VirtualScanner::DocumentTopInches(), 0.5, 1e-9);
  ASSERT_EQ(wire.ReadImage(10 * pass.LineBytes()).size(), 10u * pass.LineBytes());
  EXPECT_EQ(scanner.CarriageMicrosteps(), 16 * 300);
}

}  // namespace
}  // namespace kvrsim
