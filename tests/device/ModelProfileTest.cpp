// The model profile's rule-made and generated data: the offset map and the
// two motor speed curves that fix the lengths of every step table.
#include "device/ModelProfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace {

using kvr::DefaultModelProfile;
using kvr::MotorCurve;

// The offset map runs 255..0 then 256..511, so index 127 is the default
// code 128 and a rising index lowers the dark level.
TEST(ModelProfileTest, OffsetMapFollowsItsRule) {
  const auto& map = DefaultModelProfile().offsetDacMap;
  const std::vector<std::pair<int, int>> cases = {{0, 255}, {127, 128}, {255, 0}, {256, 256}, {511, 511}};
  for (const auto& [index, code] : cases) EXPECT_EQ(map[index], code) << "index " << index;
  for (int i = 0; i < 512; ++i) ASSERT_EQ(map[i], i < 256 ? 255 - i : i) << "index " << i;
}

struct CurveCase {
  const char* name;
  MotorCurve curve;
  uint32_t count;
  std::vector<std::pair<uint32_t, float>> listed;
};

std::vector<CurveCase> CurveCases() {
  const kvr::ModelProfile& p = DefaultModelProfile();
  std::vector<std::pair<uint32_t, float>> slow;
  const float first25[25] = {5,   23,  41,  60,  78,  96,  115, 132, 150, 168, 187, 205, 223,
                             242, 260, 281, 302, 323, 345, 366, 388, 409, 432, 457, 483};
  for (uint32_t i = 0; i < 25; ++i) slow.push_back({i, first25[i]});
  for (auto entry : std::vector<std::pair<uint32_t, float>>{
           {46, 791},  {47, 801},  {50, 831},  {100, 1178}, {150, 1397}, {179, 1497},
           {180, 1500}, {200, 1560}, {250, 1690}, {300, 1797}, {350, 1886}, {358, 1899},
           {359, 1901}, {400, 1963}, {450, 2029}, {500, 2086}, {508, 2095}, {509, 2096}})
    slow.push_back(entry);
  return {
      {"fast", p.fastMotorCurve, 1000,
       {{0, 15},    {1, 31},    {2, 46},    {3, 67},    {100, 1890}, {113, 2110}, {200, 3439},
        {300, 4706}, {400, 5745}, {500, 6595}, {600, 7290}, {700, 7860}, {800, 8326}, {900, 8708},
        {999, 9019}}},
      {"slow", p.slowMotorCurve, 510, slow},
  };
}

// Both curves hold their listed speeds exactly and rise strictly through
// whole numbers in between; a generator slip shows as a wrong, equal,
// falling or fractional entry.
TEST(ModelProfileTest, MotorCurvesHoldTheListedSpeedsAndRiseStrictly) {
  for (const CurveCase& c : CurveCases()) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.curve.count, c.count);
    for (const auto& [index, speed] : c.listed) EXPECT_EQ(c.curve.speeds[index], speed) << index;
    for (uint32_t i = 0; i < c.curve.count; ++i) {
      EXPECT_EQ(c.curve.speeds[i], std::trunc(c.curve.speeds[i])) << i;
      if (i > 0) {
        EXPECT_GT(c.curve.speeds[i], c.curve.speeds[i - 1]) << i;
      }
    }
  }
}

uint32_t SpeedsBelow(const MotorCurve& curve, float target) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < curve.count; ++i) n += curve.speeds[i] < target ? 1 : 0;
  return n;
}

// The speeds below each target the library uses fix its table lengths
// (21, 48, 181 and 360 entries before padding); the fast curve's first
// speed above the slow-curve limit is entry 113.
TEST(ModelProfileTest, MotorCurvesHaveTheCountsBelowTheTargetsInUse) {
  const kvr::ModelProfile& p = DefaultModelProfile();
  const std::vector<std::pair<float, uint32_t>> slowTargets = {
      {366.70334f, 20}, {800.0f, 47}, {1500.0f, 180}, {1900.0f, 359}};
  for (const auto& [target, below] : slowTargets)
    EXPECT_EQ(SpeedsBelow(p.slowMotorCurve, target), below) << target;
  EXPECT_EQ(SpeedsBelow(p.fastMotorCurve, kvr::kSlowCurveLimit + 0.5f), 113u);
  EXPECT_LE(p.fastMotorCurve.speeds[112], kvr::kSlowCurveLimit);
}

// A device starts with the NQ4471's profile, and no register table is cut
// short (a missing row would leave zero rows at its end).
TEST(ModelProfileTest, DeviceStartsWithTheDefaultProfile) {
  const kvr::ModelProfile& p = DefaultModelProfile();
  EXPECT_EQ(kvr::Device{}.profile, &p);
  EXPECT_EQ(p.initialRegisters.front().index, 0x01);
  EXPECT_EQ(p.initialRegisters.back().index, 0xBE);
  for (const auto& set : p.modeRegisterSets) {
    EXPECT_EQ(set.front().index, 0x05);
    EXPECT_EQ(set.back().index, 0x37);
  }
}

}  // namespace
