// Tests of the optics and analogue chain: dark level and AFE offset, light
// response to exposure, non-uniformity, hardware shading and gamma.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "PassProgram.h"
#include "SimWire.h"
#include "VirtualScanner.h"

namespace kvrsim {
namespace {

using testing::PassProgram;
using testing::SimWire;

// One calibration geometry: the sensor mode and window of a resolution band,
// with its default line period and exposures in timer counts.
struct Band {
  const char* what;
  uint8_t sensorCode;
  uint32_t windowUnits;
  uint16_t resolution;
  uint32_t periodTicks;
  std::vector<uint32_t> onTicks;
};

const Band kBands[] = {
    {"300 dpi", 1, 1296, 1200, 1548, {1320, 1320, 640}},
    {"600 dpi", 2, 2592, 2400, 3636, {2600, 2600, 1280}},
    {"1200 dpi", 2, 5184, 2400, 10332, {5260, 5260, 2600}},
    {"2400 dpi", 2, 10368, 2400, 12352, {10480, 10480, 10480}},
};

constexpr uint16_t kOffsetMap(uint32_t index) {
  return static_cast<uint16_t>(index < 256 ? 255 - index : index);
}

class Optics : public ::testing::Test {
 protected:
  Optics() { scanner.SetCarriageMicrosteps(16 * 250); }  // on the calibration strip

  std::vector<uint8_t> Capture(PassProgram pass) {
    if (!pass.Start(wire)) return {};
    std::vector<uint8_t> data = wire.ReadImage(pass.lines * pass.LineBytes());
    wire.Write({{0x01, 0x00}});
    return data;
  }
  static PassProgram ForBand(const Band& band) {
    PassProgram pass;
    pass.sensorCode = band.sensorCode;
    pass.windowUnits = band.windowUnits;
    pass.resolution = band.resolution;
    pass.periodTicks = band.periodTicks;
    pass.onTicks = band.onTicks;
    pass.lines = 1;
    return pass;
  }
  // Mean 8-bit dark level of AFE channel e: samples 3m+e of plane 2, m = 200..0.8c.
  static std::array<int, 3> DarkMeans(const std::vector<uint8_t>& line, uint32_t samples) {
    std::array<int, 3> means{};
    const uint32_t last = static_cast<uint32_t>(samples * 0.8);
    for (uint32_t e = 0; e < 3; ++e) {
      uint32_t sum = 0;
      for (uint32_t m = 200; m < last; ++m) sum += line[2 * 3 * samples + 3 * m + e];
      means[e] = static_cast<int>(sum / (last - 200));
    }
    return means;
  }
  // Peak over groups of 10 window positions of one plane (8-bit), in pixel order.
  static int Peak(const std::vector<uint8_t>& line, uint32_t samples, uint32_t plane) {
    int peak = 0;
    const uint32_t c = samples;
    for (uint32_t start = 0; start + 10 <= 3 * c; start += 10) {
      int sum = 0;
      for (uint32_t p = start; p < start + 10; ++p) {
        const uint32_t segment = p / c;
        const uint32_t j = p % c;
        sum += line[plane * 3 * c + 3 * (c - 1 - j) + (2 - segment)];
      }
      peak = std::max(peak, sum / 10);
    }
    return peak;
  }

  VirtualScanner scanner{Options{}};
  SimWire wire{scanner};
};

TEST_F(Optics, OffsetIndexLowersTheDarkLevelMonotonically) {
  // Makes sure raising the offset index never raises the dark output, over the whole range.
  PassProgram pass = ForBand(kBands[1]);
  pass.lamp = false;
  int previous = 256;
  for (uint32_t index = 0; index < 512; index += 17) {
    pass.offsets = {kOffsetMap(index), kOffsetMap(index), kOffsetMap(index)};
    const std::array<int, 3> means = DarkMeans(Capture(pass), pass.SamplesPerSegment());
    EXPECT_LE(means[0], previous) << index;
    previous = means[0];
  }
  EXPECT_EQ(previous, 0);
}

TEST_F(Optics, OffsetBisectionReachesTheDarkWindowInEveryBand) {
  // Makes sure the dark window 6..7 is reachable from index 127 within 15 bisection steps.
  for (const Band& band : kBands) {
    PassProgram pass = ForBand(band);
    pass.lamp = false;
    std::array<uint32_t, 3> index = {127, 127, 127}, lower = {0, 0, 0}, upper = {511, 511, 511};
    std::array<bool, 3> done{};
    for (int step = 0; step < 15 && !(done[0] && done[1] && done[2]); ++step) {
      pass.offsets = {kOffsetMap(index[0]), kOffsetMap(index[1]), kOffsetMap(index[2])};
      const std::array<int, 3> means = DarkMeans(Capture(pass), pass.SamplesPerSegment());
      for (int e = 0; e < 3; ++e) {
        if (done[e]) continue;
        if (means[e] >= 8) {
          lower[e] = index[e];
          index[e] = (index[e] + upper[e]) / 2;
        } else if (means[e] <= 5) {
          upper[e] = index[e];
          index[e] = (lower[e] + index[e]) / 2;
        } else {
          done[e] = true;
        }
      }
    }
    EXPECT_TRUE(done[0] && done[1] && done[2]) << band.what;
  }
}

TEST_F(Optics, WhiteSignalFollowsExposureAndLamp) {
  // Makes sure the light part scales with on-time and vanishes with the lamp off.
  PassProgram pass = ForBand(kBands[1]);
  pass.sixteenBit = true;
  pass.offsets = {256, 256, 256};
  auto mean = [&](const std::vector<uint8_t>& line, uint32_t plane) {
    const uint32_t n = 3 * pass.SamplesPerSegment();
    double sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum += line[2 * (plane * n + i)] | (line[2 * (plane * n + i) + 1] << 8);
    return sum / n;
  };
  pass.lamp = false;
  const std::vector<uint8_t> dark = Capture(pass);
  pass.lamp = true;
  pass.onTicks = {1000, 1000, 1000};
  const std::vector<uint8_t> shortLine = Capture(pass);
  pass.onTicks = {2000, 2000, 2000};
  const std::vector<uint8_t> longLine = Capture(pass);
  for (uint32_t plane = 0; plane < 3; ++plane) {
    const double base = mean(dark, plane);
    const double ratio = (mean(longLine, plane) - base) / (mean(shortLine, plane) - base);
    EXPECT_NEAR(ratio, 2.0, 0.02) << plane;
  }
  // A lamp selected away (0x03 bit 5) gives no light either.
  EXPECT_TRUE(wire.Write({{0x03, 0x30}}) == Status::Ok);
  EXPECT_FALSE(wire.Read(0x101) & 0x04);
  EXPECT_FALSE(scanner.LampOn());
}

TEST_F(Optics, ExposureBisectionReachesTheWhiteWindowWithinTheLimit) {
  // Makes sure each colour's white peak gets to 170..180 with an on-time below the line period.
  for (const Band& band : kBands) {
    PassProgram pass = ForBand(band);
    pass.offsets = {260, 260, 260};
    // On-time component c drives raw plane (c + 1) mod 3.
    std::array<double, 3> exposure = {double(band.onTicks[0]), double(band.onTicks[1]), double(band.onTicks[2])};
    std::array<double, 3> lower = {40, 40, 40};
    std::array<double, 3> upper = {double(band.periodTicks), double(band.periodTicks), double(band.periodTicks)};
    std::array<bool, 3> done{};
    for (int step = 0; step < 15 && !(done[0] && done[1] && done[2]); ++step) {
      pass.onTicks = {uint32_t(exposure[0]), uint32_t(exposure[1]), uint32_t(exposure[2])};
      const std::vector<uint8_t> line = Capture(pass);
      for (int c = 0; c < 3; ++c) {
        if (done[c]) continue;
        const int peak = Peak(line, pass.SamplesPerSegment(), (c + 1) % 3);
        if (peak > 180) {
          upper[c] = exposure[c];
          exposure[c] = (lower[c] + exposure[c]) / 2;
        } else if (peak < 170) {
          lower[c] = exposure[c];
          exposure[c] = (exposure[c] + upper[c]) / 2;
        } else {
          done[c] = true;
        }
      }
    }
    EXPECT_TRUE(done[0] && done[1] && done[2]) << band.what;
  }
}

}  // namespace
}  // namespace kvrsim
