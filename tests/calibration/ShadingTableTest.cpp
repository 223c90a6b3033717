// Pure table builders: shading pair layout with and without block skipping,
// the gain rule with its clamp, and the gamma curve.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "calibration/ShadingTables.h"

namespace {

constexpr uint32_t kUnity = 16384;
constexpr uint32_t kLeadingPixels = 6;

// Word index of pair i, derived independently of the builder: with skipping a
// block of 256 words holds 126 pair slots, the 6 leading pixels taking the
// first six slots of block 0; without, pairs simply follow the leading words.
size_t PairWord(uint32_t i, bool skip) {
  const size_t slot = kLeadingPixels + i;
  return skip ? (slot / 126) * 256 + (slot % 126) * 2 : 2 * slot;
}

struct LayoutCase {
  uint32_t rawPixels;
  bool skip;
  size_t uploadWords;
};

class ShadingLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ShadingLayout, PairsLandInTheirSlotsAndTheLengthCountsEverySkip) {
  // Makes sure every (dark, gain) pair sits at its word, skipped words and
  // leading words stay zero and the upload length is exact (a wrong skip rule
  // shifts pairs or cuts the table short).
  const LayoutCase c = GetParam();
  std::vector<uint16_t> white(c.rawPixels), dark(c.rawPixels);
  for (uint32_t i = 0; i < c.rawPixels; ++i) {
    dark[i] = static_cast<uint16_t>(1 + i % 1000);
    white[i] = static_cast<uint16_t>(dark[i] + 20000 + i % 7);
  }
  const std::vector<uint16_t> table =
      kvr::BuildShadingTable(white.data(), dark.data(), c.rawPixels, kLeadingPixels, kUnity, c.skip);
  ASSERT_EQ(table.size(), c.uploadWords);

  std::vector<bool> filled(table.size(), false);
  for (uint32_t i = 0; i < c.rawPixels; ++i) {
    const size_t w = PairWord(i, c.skip);
    ASSERT_LT(w + 1, table.size());
    EXPECT_EQ(table[w], dark[i]) << "pair " << i;
    EXPECT_EQ(table[w + 1], kvr::ShadingGain(white[i], dark[i], kUnity)) << "pair " << i;
    filled[w] = filled[w + 1] = true;
  }
  for (size_t w = 0; w < table.size(); ++w) {
    if (filled[w]) continue;
    EXPECT_EQ(table[w], 0) << "word " << w;
    EXPECT_TRUE(w < 12 || (c.skip && w % 256 >= 252)) << "unexpected gap at word " << w;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, ShadingLayout,
    ::testing::Values(
        // 300 dpi: 120 pairs in block 0, 126 in each of blocks 1..29, 114 in block 30.
        LayoutCase{3888, true, 30 * 256 + 228},
        LayoutCase{3888, false, 12 + 2 * 3888},
        // The last pair ends at word 252 of a block: the skip counts, 8 bytes more.
        LayoutCase{120, true, 256}, LayoutCase{120, false, 252},
        LayoutCase{120 + 126, true, 512},
        LayoutCase{31104, true, 63204}, LayoutCase{1, true, 14}));

TEST(ShadingLayout, FirstBlocksOfThe300DpiTable) {
  // Makes sure of the literal layout: pairs at words 12..251 of block 0, then
  // from word 256; words 252..255 unfilled.
  std::vector<uint16_t> white(3888, 30000), dark(3888);
  for (uint32_t i = 0; i < 3888; ++i) dark[i] = static_cast<uint16_t>(i + 1);
  const auto table = kvr::BuildShadingTable(white.data(), dark.data(), 3888, 6, kUnity, true);
  EXPECT_EQ(table[12], 1);
  EXPECT_EQ(table[250], 120);
  for (size_t w = 252; w < 256; ++w) EXPECT_EQ(table[w], 0);
  EXPECT_EQ(table[256], 121);
  EXPECT_EQ(table[506], 246);
  EXPECT_EQ(table[512], 247);
}

struct GainCase {
  uint16_t white;
  uint16_t dark;
  uint32_t unity;
  uint16_t gain;
};

class ShadingGainRule : public ::testing::TestWithParam<GainCase> {};

TEST_P(ShadingGainRule, TruncatesAndClamps) {
  // Makes sure gain = unity × 61440 / (white − dark), truncated, clamped to
  // 65535, with a span of 1 when white is not above dark.
  const GainCase c = GetParam();
  EXPECT_EQ(kvr::ShadingGain(c.white, c.dark, c.unity), c.gain);
}

INSTANTIATE_TEST_SUITE_P(Gains, ShadingGainRule,
                         ::testing::Values(GainCase{15360, 0, 16384, 65535},  // at the clamp
                                           GainCase{15361, 0, 16384, 65531},  // just below
                                           GainCase{61440, 0, 16384, 16384},  // unity
                                           GainCase{30720, 0, 16384, 32768},
                                           GainCase{40000, 1000, 16384, 25811},
                                           GainCase{65535, 0, 16384, 15360},
                                           GainCase{100, 100, 16384, 65535},  // equal
                                           GainCase{50, 100, 16384, 65535},   // white below dark
                                           GainCase{7680, 0, 8192, 65535},
                                           GainCase{7681, 0, 8192, 65527}));

TEST(GammaTable, EntriesForGamma16) {
  // Makes sure of the curve for gamma 1.6 (entries computed with the standard
  // power function in double precision, truncated) and the fixed last entry.
  uint16_t table[256];
  kvr::BuildGammaTable(16, table);
  const struct {
    int index;
    uint16_t value;
  } expected[] = {{0, 2048}, {1, 3158}, {2, 4069}, {3, 4870}, {4, 5599}, {254, 65375}, {255, 0xFFFF}};
  for (const auto& e : expected) EXPECT_EQ(table[e.index], e.value) << "entry " << e.index;
  for (int j = 1; j < 256; ++j) EXPECT_GT(table[j], table[j - 1]) << "entry " << j;
}

TEST(GammaTable, GammaOneIsTheIdentity) {
  // Makes sure gamma 1.0 maps entry j to its input level (j + 1) × 256.
  uint16_t table[256];
  kvr::BuildGammaTable(10, table);
  for (int j = 0; j < 255; ++j) EXPECT_EQ(table[j], (j + 1) * 256) << "entry " << j;
  EXPECT_EQ(table[255], 0xFFFF);
}

TEST(GammaTable, OutOfRangeGammaStaysInRange) {
  // Makes sure a gamma of zero or below, which has no meaningful curve, still
  // yields defined entries within 0..65535 instead of an undefined conversion.
  for (int32_t gamma : {0, -5}) {
    uint16_t table[256];
    kvr::BuildGammaTable(gamma, table);
    EXPECT_EQ(table[255], 0xFFFF);
    for (int j = 0; j < 255; ++j) EXPECT_TRUE(table[j] == 0 || table[j] == 65535) << j;
  }
}

}  // namespace
