// Column statistics over 16-bit captures: the trimmed-mean windows, dust and
// equal columns, truncating means, plane order, and identity of the fast
// trimmed mean with a plain sort per column.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "calibration/Statistics.h"

namespace {

// A capture of `lines` raw lines of `planes` planes of `positions` 16-bit
// little-endian samples.
struct Capture {
  uint32_t lines, planes, positions;
  std::vector<uint8_t> bytes;

  Capture(uint32_t l, uint32_t p, uint32_t n)
      : lines(l), planes(p), positions(n), bytes(size_t{l} * p * n * 2, 0) {}
  void Set(uint32_t line, uint32_t plane, uint32_t position, uint16_t value) {
    const size_t at = (size_t{line} * planes * positions + size_t{plane} * positions + position) * 2;
    bytes[at] = static_cast<uint8_t>(value & 0xFF);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
  }
  std::vector<uint16_t> Column(uint32_t plane, uint32_t position) const {
    std::vector<uint16_t> values(lines);
    for (uint32_t line = 0; line < lines; ++line) {
      const size_t at = (size_t{line} * planes * positions + size_t{plane} * positions + position) * 2;
      values[line] = static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
    }
    return values;
  }
};

struct WindowCase {
  uint32_t dpi, lines, window, start;
};

class TrimmedWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(TrimmedWindow, AveragesTheSortedMiddle) {
  // Makes sure the white-capture window of each calibration resolution
  // averages exactly the sorted values s .. s + a − 1 (s = 3(n − a)/4): the
  // column holds the distinct values 1000 + 100k in shuffled order, so any
  // other window gives another mean.
  const WindowCase c = GetParam();
  EXPECT_EQ(kvr::TrimmedWindowStart(c.lines, c.window), c.start);
  EXPECT_EQ(c.window, c.lines / 2);
  std::vector<uint32_t> order(c.lines);
  std::iota(order.begin(), order.end(), 0u);
  std::shuffle(order.begin(), order.end(), std::mt19937(c.dpi));
  Capture capture(c.lines, 1, 3);
  for (uint32_t line = 0; line < c.lines; ++line)
    for (uint32_t pos = 0; pos < 3; ++pos)
      capture.Set(line, 0, pos, static_cast<uint16_t>(1000 + 100 * order[line] + pos));
  uint16_t out[3] = {};
  ASSERT_EQ(kvr::TrimmedColumnMeansGrey(capture.bytes.data(), c.lines, 3, c.window, out), 1);
  for (uint32_t pos = 0; pos < 3; ++pos) {
    // Mean of 1000 + 100k + pos for k = s .. s + a − 1, truncated.
    const uint32_t sum = c.window * (1000 + pos) + 100 * (c.window * c.start + c.window * (c.window - 1) / 2);
    EXPECT_EQ(out[pos], sum / c.window) << "position " << pos;
  }
}

INSTANTIATE_TEST_SUITE_P(Resolutions, TrimmedWindow,
                         ::testing::Values(WindowCase{300, 113, 56, 42}, WindowCase{600, 89, 44, 33},
                                           WindowCase{1200, 39, 19, 15},
                                           WindowCase{2400, 120, 60, 45}));

TEST(TrimmedMean, DustAndSpecksDoNotCount) {
  // Makes sure a 300 dpi column with a few very dark samples (dust, up to the
  // 42 dropped at the low end) or bright specks (up to 15 at the high end)
  // yields the same reference as a clean column.
  constexpr uint32_t n = 113, a = 56;
  Capture capture(n, 1, 4);
  for (uint32_t line = 0; line < n; ++line)
    for (uint32_t pos = 0; pos < 4; ++pos) capture.Set(line, 0, pos, 41000);
  for (uint32_t line = 0; line < 42; line += 7) capture.Set(line, 0, 1, 200);  // 6 dust samples
  for (uint32_t line = 0; line < 42; ++line) capture.Set(line, 0, 2, static_cast<uint16_t>(line));
  for (uint32_t line = 100; line < 113; ++line) capture.Set(line, 0, 3, 65535);  // 13 specks
  uint16_t out[4] = {};
  ASSERT_EQ(kvr::TrimmedColumnMeansGrey(capture.bytes.data(), n, 4, a, out), 1);
  for (uint32_t pos = 0; pos < 4; ++pos) EXPECT_EQ(out[pos], 41000) << "position " << pos;
}

TEST(TrimmedMean, EqualColumnGivesItsValueForEveryWindow) {
  // Makes sure a column of equal samples yields that value whatever the window.
  for (uint16_t value : {uint16_t{0}, uint16_t{1234}, uint16_t{65535}}) {
    Capture capture(40, 1, 3);
    for (uint32_t line = 0; line < 40; ++line)
      for (uint32_t pos = 0; pos < 3; ++pos) capture.Set(line, 0, pos, value);
    for (uint32_t window = 1; window <= 40; ++window) {
      uint16_t out[3] = {};
      ASSERT_EQ(kvr::TrimmedColumnMeansGrey(capture.bytes.data(), 40, 3, window, out), 1);
      for (uint16_t v : out) EXPECT_EQ(v, value) << "window " << window;
    }
  }
}

TEST(ColumnMean, Truncates) {
  // Makes sure the dark mean truncates: ten samples 10, 11, 10, 11 … give 10;
  // ten samples of 65535 do not overflow.
  Capture capture(10, 1, 3);
  for (uint32_t line = 0; line < 10; ++line) {
    capture.Set(line, 0, 0, static_cast<uint16_t>(10 + line % 2));
    capture.Set(line, 0, 1, 65535);
    capture.Set(line, 0, 2, static_cast<uint16_t>(line == 9 ? 9 : 0));  // 0.9 → 0
  }
  uint16_t out[3] = {};
  ASSERT_EQ(kvr::ColumnMeansGrey(capture.bytes.data(), 10, 3, out), 1);
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[1], 65535);
  EXPECT_EQ(out[2], 0);
}

TEST(ColourStatistics, OutputsArePlanes1Then2Then0) {
  // Makes sure output c of both colour statistics comes from raw plane
  // (c + 1) mod 3: a swapped plane order shows up as another plane's level.
  constexpr uint32_t n = 12, positions = 6;
  Capture capture(n, 3, positions);
  for (uint32_t line = 0; line < n; ++line)
    for (uint32_t plane = 0; plane < 3; ++plane)
      for (uint32_t pos = 0; pos < positions; ++pos)
        capture.Set(line, plane, pos, static_cast<uint16_t>(10000 * (plane + 1) + pos));
  std::vector<uint16_t> means[3], trimmed[3];
  uint16_t* meanOut[3];
  uint16_t* trimmedOut[3];
  for (int c = 0; c < 3; ++c) {
    means[c].assign(positions, 0);
    trimmed[c].assign(positions, 0);
    meanOut[c] = means[c].data();
    trimmedOut[c] = trimmed[c].data();
  }
  ASSERT_EQ(kvr::ColumnMeansColour(capture.bytes.data(), n, positions, meanOut), 1);
  ASSERT_EQ(kvr::TrimmedColumnMeansColour(capture.bytes.data(), n, positions, n / 2, trimmedOut), 1);
  for (uint32_t c = 0; c < 3; ++c) {
    const uint32_t plane = (c + 1) % 3;
    for (uint32_t pos = 0; pos < positions; ++pos) {
      EXPECT_EQ(means[c][pos], 10000 * (plane + 1) + pos) << "output " << c;
      EXPECT_EQ(trimmed[c][pos], 10000 * (plane + 1) + pos) << "output " << c;
    }
  }
}

// Column generators for the identity check against a plain sort.
enum class Pattern { Noise, Uniform, AllEqual, Dust, FewValues, Ascending, Descending, Extremes };

uint16_t PatternSample(Pattern pattern, uint32_t line, uint32_t pos, uint32_t lines, std::mt19937& rng) {
  switch (pattern) {
    case Pattern::Noise: {
      std::normal_distribution<double> noise(42000.0 + 30.0 * (pos % 50), 400.0);
      return static_cast<uint16_t>(std::clamp(noise(rng), 0.0, 65535.0));
    }
    case Pattern::Uniform:
      return static_cast<uint16_t>(rng());
    case Pattern::AllEqual:
      return static_cast<uint16_t>(500 + pos);
    case Pattern::Dust:
      return static_cast<uint16_t>(rng() % 9 == 0 ? rng() % 300 : 40000 + rng() % 64);
    case Pattern::FewValues:
      return static_cast<uint16_t>(30000 + 4 * (rng() % 3));
    case Pattern::Ascending:
      return static_cast<uint16_t>(line * 500 + pos);
    case Pattern::Descending:
      return static_cast<uint16_t>((lines - line) * 500 + pos);
    case Pattern::Extremes:
      return rng() % 2 ? 65535 : 0;
  }
  return 0;
}

struct IdentityCase {
  Pattern pattern;
  uint32_t lines, window, positions;
};

class TrimmedIdentity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(TrimmedIdentity, MatchesAPlainSortPerColumn) {
  // Makes sure the fast trimmed mean gives exactly the plain-sort result for
  // random and adversarial columns, all window sizes of interest, and
  // position counts that leave a partial block.
  const IdentityCase c = GetParam();
  std::mt19937 rng(c.lines * 7919 + c.window + static_cast<uint32_t>(c.pattern));
  Capture capture(c.lines, 3, c.positions);
  for (uint32_t line = 0; line < c.lines; ++line)
    for (uint32_t plane = 0; plane < 3; ++plane)
      for (uint32_t pos = 0; pos < c.positions; ++pos)
        capture.Set(line, plane, pos, PatternSample(c.pattern, line, pos, c.lines, rng));
  std::vector<uint16_t> fast[3];
  uint16_t* out[3];
  for (int k = 0; k < 3; ++k) {
    fast[k].assign(c.positions, 0);
    out[k] = fast[k].data();
  }
  ASSERT_EQ(kvr::TrimmedColumnMeansColour(capture.bytes.data(), c.lines, c.positions, c.window, out), 1);
  uint32_t mismatches = 0;
  for (uint32_t k = 0; k < 3; ++k) {
    for (uint32_t pos = 0; pos < c.positions; ++pos) {
      std::vector<uint16_t> column = capture.Column((k + 1) % 3, pos);
      const uint16_t expected = kvr::TrimmedMeanBySort(column.data(), c.lines, c.window);
      if (fast[k][pos] != expected && ++mismatches <= 5)
        ADD_FAILURE() << "output " << k << " position " << pos << ": " << fast[k][pos]
                      << " != " << expected;
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

std::vector<IdentityCase> IdentityCases() {
  std::vector<IdentityCase> cases;
  const Pattern patterns[] = {Pattern::Noise,     Pattern::Uniform,   Pattern::AllEqual,
                              Pattern::Dust,      Pattern::FewValues, Pattern::Ascending,
                              Pattern::Descending, Pattern::Extremes};
  const struct {
    uint32_t lines, window;
  } windows[] = {{113, 56}, {89, 44}, {39, 19}, {120, 60}, {1, 1}, {7, 7}, {7, 1}, {200, 3}};
  for (Pattern p : patterns)
    for (const auto& w : windows) cases.push_back({p, w.lines, w.window, 300});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Columns, TrimmedIdentity, ::testing::ValuesIn(IdentityCases()));

TEST(TrimmedMean, RefusesWindowsOutsideTheLines) {
  // Makes sure a window of 0 or above n is a 0 result rather than a division
  // by zero or a read beyond the sorted values.
  Capture capture(4, 1, 3);
  uint16_t out[3] = {7, 7, 7};
  EXPECT_EQ(kvr::TrimmedColumnMeansGrey(capture.bytes.data(), 4, 3, 0, out), 0);
  EXPECT_EQ(kvr::TrimmedColumnMeansGrey(capture.bytes.data(), 4, 3, 5, out), 0);
  EXPECT_EQ(kvr::ColumnMeansGrey(capture.bytes.data(), 0, 3, out), 0);
  EXPECT_EQ(out[0], 7);
}

}  // namespace
