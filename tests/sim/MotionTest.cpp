// Tests of stand-alone carriage moves: distance from table, count and step
// type, direction, the home sensor, and the busy bit in device time.
#include <gtest/gtest.h>

#include <vector>

#include "SimWire.h"
#include "VirtualScanner.h"

namespace kvrsim {
namespace {

using testing::SimWire;

constexpr double kTickUs = 0.25;  // 48 MHz clock, divider 12

struct MoveCase {
  const char* what;
  uint8_t stepTypeCode;   // register 0xA0 bits 3..5
  uint32_t microsteps;    // per full step the device makes of that code
  uint32_t entries;
  uint16_t entryTicks;
  uint32_t count;         // register 0x3D
  uint8_t dividerCode;    // register 0x1C bits 0..2
  uint32_t divider;
};

class Move : public ::testing::TestWithParam<MoveCase> {
 protected:
  // Programs the clock, the move table (both copies), the count and the
  // direction, then starts the move.
  void StartMove(const MoveCase& move, bool towardHome) {
    ASSERT_EQ(wire.Write({{0x0B, 0x6C}, {0x01, 0x00}, {0x1C, move.dividerCode},
                          {0xA0, static_cast<uint8_t>(move.stepTypeCode << 3)},
                          {0x02, static_cast<uint8_t>(towardHome ? 0x1C : 0x18)}}),
              Status::Ok);
    std::vector<uint16_t> table(move.entries, move.entryTicks);
    ASSERT_EQ(wire.WriteWords(0x1000C000, table), Status::Ok);
    ASSERT_EQ(wire.WriteWords(0x10010000, table), Status::Ok);
    ASSERT_EQ(wire.Write16(0xAE, move.entries), Status::Ok);
    ASSERT_EQ(wire.Write16(0xB0, move.entries), Status::Ok);
    ASSERT_EQ(wire.Write24(0x3D, move.count), Status::Ok);
    ASSERT_EQ(wire.Write({{0x0F, 0xFF}}), Status::Ok);
  }
  VirtualScanner scanner{Options{}};
  SimWire wire{scanner};
};

TEST_P(Move, EndsAtTheProgrammedDistanceAfterItsDuration) {
  // Makes sure a move runs 2n + count microsteps of its step type, busy meanwhile.
  const MoveCase& move = GetParam();
  const double startMs = scanner.DeviceTimeMs();
  StartMove(move, false);
  EXPECT_TRUE(wire.Read(0x101) & 0x01) << move.what;
  EXPECT_FALSE(wire.Read(0x101) & 0x08) << move.what;
  ASSERT_GT(wire.WaitMotorIdle(), 1) << move.what;
  const uint64_t microsteps = 2ull * move.entries + move.count;
  EXPECT_EQ(scanner.CarriageMicrosteps(), static_cast<int64_t>(microsteps * 16 / move.microsteps))
      << move.what;
  const double expectedMs = microsteps * move.entryTicks * move.divider * kTickUs / 1000;
  const double elapsedMs = scanner.DeviceTimeMs() - startMs;
  EXPECT_GE(elapsedMs, expectedMs) << move.what;
  EXPECT_LT(elapsedMs, expectedMs + 5.0) << move.what;  // one poll step late at most
}

INSTANTIATE_TEST_SUITE_P(
    Tables, Move,
    ::testing::Values(MoveCase{"half steps", 1, 2, 48, 4000, 404, 0, 1},
                      MoveCase{"full steps", 0, 1, 8, 3000, 100, 0, 1},
                      MoveCase{"quarter steps", 2, 4, 16, 1000, 600, 1, 2},
                      MoveCase{"eighth steps, divider 4", 3, 8, 4, 500, 1000, 2, 4}));

TEST_F(Move, TowardHomeStopsAtTheHomeSensor) {
  // Makes sure a long move toward home ends at home, with the home bit set.
  scanner.SetCarriageMicrosteps(16 * 300);
  EXPECT_FALSE(scanner.AtHome());
  StartMove({"home", 1, 2, 20, 2000, 20000, 0, 1}, true);
  ASSERT_GT(wire.WaitMotorIdle(), 0);
  EXPECT_EQ(scanner.CarriageMicrosteps(), 0);
  EXPECT_TRUE(wire.Read(0x101) & 0x08);
  // Stopping at the sensor takes the time of the 300 steps, not of the whole move.
  EXPECT_LT(scanner.DeviceTimeMs(), 2.0 * 600 * 2000 * kTickUs / 1000);
}

TEST_F(Move, DirectionBitChoosesTheWay) {
  // Makes sure bit 2 of 0x02 moves toward home and its absence away from it.
  scanner.SetCarriageMicrosteps(16 * 1000);
  StartMove({"back", 1, 2, 10, 2000, 180, 0, 1}, true);
  ASSERT_GT(wire.WaitMotorIdle(), 0);
  EXPECT_EQ(scanner.CarriageMicrosteps(), 16 * (1000 - 100));
  StartMove({"forth", 1, 2, 10, 2000, 380, 0, 1}, false);
  ASSERT_GT(wire.WaitMotorIdle(), 0);
  EXPECT_EQ(scanner.CarriageMicrosteps(), 16 * (900 + 200));
}

TEST_F(Move, StartWhileBusyIsIgnored) {
  // Makes sure a second trigger during a move neither restarts nor extends it.
  const MoveCase move{"once", 1, 2, 10, 2000, 180, 0, 1};
  StartMove(move, false);
  ASSERT_EQ(wire.Write({{0x0F, 0xFF}}), Status::Ok);
  ASSERT_GT(wire.WaitMotorIdle(), 0);
  EXPECT_EQ(scanner.CarriageMicrosteps(), 16 * 100);
}

TEST_F(Move, NoTableNoMotion) {
  // Makes sure a move without a move table leaves the carriage and busy bit alone.
  ASSERT_EQ(wire.Write({{0x01, 0x00}, {0xAE, 0}, {0xAF, 0}, {0x0F, 0xFF}}), Status::Ok);
  EXPECT_FALSE(wire.Read(0x101) & 0x01);
  EXPECT_TRUE(scanner.AtHome());
}

}  // namespace
}  // namespace kvrsim
