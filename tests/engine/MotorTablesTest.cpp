// Motor step tables, step divider, start feed, motor phase and stand-alone
// moves, checked on the virtual scanner's registers and memory.
#include "api/DeviceEntries.h"
#include "engine/MotorTables.h"

#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "device/ControllerInit.h"
#include "api/LibraryState.h"
#include "device/ModelProfile.h"
#include "device/RegisterProtocol.h"
#include "device/links/LinkBackend.h"
#include "engine/ScanProgramming.h"
#include "support/SimulatorTest.h"

namespace {

using kvrsim::VirtualScanner;

constexpr float kShadingSpeed = 366.70334f;  // a 600 dpi line's steps per second

struct MotorCase {
  std::string name;
  std::function<int()> run;  // the operations of the case; the last one's result
  int expected;
  std::function<void(const VirtualScanner&)> check;
};

class MotorTablesTest : public kvrtest::SimulatorTest {
 protected:
  // A freshly started scanner for every case.
  void Restart() {
    kvr::ResetLibraryForTests();
    scanner = std::make_shared<VirtualScanner>(kvrtest::ScannerOptions());
    kvr::AttachVirtualScanner(scanner);
    ASSERT_EQ(kvr::OpenScanner(device), 1);
    MarkLog();
  }

  void RunCases(const std::vector<MotorCase>& cases) {
    for (const MotorCase& c : cases) {
      SCOPED_TRACE(c.name);
      Restart();
      EXPECT_EQ(c.run(), c.expected);
      c.check(*scanner);
    }
  }
};

std::vector<uint16_t> Words(const VirtualScanner& s, uint32_t address, uint32_t count) {
  const auto bytes = s.Memory(address, count * 2);
  std::vector<uint16_t> words(count);
  for (uint32_t i = 0; i < count; ++i)
    words[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return words;
}

uint32_t Pair(const VirtualScanner& s, uint16_t index) {
  return (uint32_t{s.Register(index)} << 8) | s.Register(index + 1);
}

uint32_t Count24(const VirtualScanner& s, uint16_t index) {
  return (uint32_t{s.Register(index)} << 16) | Pair(s, index + 1);
}

bool Bit(const VirtualScanner& s, uint16_t index, int bit) { return (s.Register(index) >> bit) & 1; }

// The 600 dpi colour pass's tables: primary ramp to the shading speed in
// eighth steps, secondary ramp to 1500 in half steps.
int BuildScanTables(kvr::Device& device) {
  uint32_t n = 0;
  if (!kvr::ChooseStepDivider(device, 10908)) return 0;
  if (!kvr::BuildPrimaryTable(device, kvr::DefaultModelProfile().slowMotorCurve, kShadingSpeed, 8, &n) || n != 24)
    return 0;
  if (!kvr::BuildSecondaryTable(device, kvr::DefaultModelProfile().slowMotorCurve, 1500.0f, 2, 1, &n) || n != 184)
    return 0;
  return 1;
}

// The worked examples: table lengths and entries in all five areas, the
// ramp sums, both start feeds, the motor phase registers and the two moves
// with their counts and direction bits.
TEST_F(MotorTablesTest, WorkedExamples) {
  const auto& addr = kvr::DefaultModelProfile().motorTableAddress;
  const std::vector<MotorCase> cases = {
      {"primary table at the shading speed", [&] { return BuildScanTables(device); }, 1,
       [&](const VirtualScanner& s) {
         for (int area = 0; area < 3; ++area) {
           const auto table = Words(s, addr[area], 24);
           EXPECT_EQ(table[0], 65535);
           EXPECT_EQ(table[1], 21739);  // 500000 / 23
           for (int i = 20; i < 24; ++i) EXPECT_EQ(table[i], 1363) << i;
           for (int i = 1; i < 21; ++i) EXPECT_LT(table[i], table[i - 1]) << i;
           EXPECT_EQ(device.motor.RampTicks, std::accumulate(table.begin(), table.end(), 0u));
         }
         EXPECT_EQ(device.motor.LastStepTicks, 1363u);
         for (uint16_t reg : {0xA4, 0xAA, 0xAC}) EXPECT_EQ(Pair(s, reg), 24u) << reg;
         EXPECT_EQ(s.Register(0x1C) & 7, 0);
         EXPECT_EQ(s.Register(0xA0) & 7, 3);
       }},
      {"secondary table at the move speed, target equal to a curve speed",
       [&] { return BuildScanTables(device); }, 1,
       [&](const VirtualScanner& s) {
         for (int area = 3; area < 5; ++area) {
           const auto table = Words(s, addr[area], 184);
           EXPECT_EQ(table[179], 1336);  // 1497 steps per second
           for (int i = 180; i < 184; ++i) EXPECT_EQ(table[i], 1333) << i;  // the target, 1500
         }
         for (uint16_t reg : {0xAE, 0xB0}) EXPECT_EQ(Pair(s, reg), 184u) << reg;
         EXPECT_EQ((s.Register(0xA0) >> 3) & 7, 2);
       }},
      {"long feed runs fast",
       [&] { return BuildScanTables(device) && kvr::ProgramFeed(device, 327); }, 1,
       [](const VirtualScanner& s) {
         EXPECT_EQ(Pair(s, 0xA2), 8u);
         EXPECT_EQ(Count24(s, 0x3D), 278u);  // m = 327 - 2 * 92 - 1 - 3 = 139 full steps
         EXPECT_TRUE(Bit(s, 0x02, 3));
       }},
      {"short feed at scan speed",
       [&] { return BuildScanTables(device) && kvr::ProgramFeed(device, 100); }, 1,
       [](const VirtualScanner& s) {
         EXPECT_EQ(Count24(s, 0x3D), 776u);  // (100 - 3) * 8
         EXPECT_FALSE(Bit(s, 0x02, 3));
       }},
      {"motor phase",
       [&] {
         device.pass.LinePeriodCount = static_cast<uint32_t>(0.909f * 1000.0f / 0.25f);
         return kvr::WriteRegisterBits(device, 0x0C, 0, 4, 0) && BuildScanTables(device) &&
                kvr::ProgramFeed(device, 327) && kvr::ProgramMotorPhase(device);
       },
       1,
       [](const VirtualScanner& s) {
         EXPECT_EQ(Count24(s, 0xB2), 623u);
         EXPECT_EQ(Count24(s, 0xB5), 739u);
       }},
      {"calibration move",
       [&] { return kvr::MoveCarriage(device, 800.0f, 250, kvr::kAwayFromHome); }, 1,
       [&](const VirtualScanner& s) {
         EXPECT_EQ(Pair(s, 0xAE), 48u);
         EXPECT_EQ(Words(s, addr[3], 48)[47], 2500);  // 1e6 / 800 / 0.25 / 2
         EXPECT_EQ(Count24(s, 0x3D), 404u);
         EXPECT_FALSE(Bit(s, 0x02, 2));
         EXPECT_TRUE(Bit(s, 0x02, 3));
         EXPECT_TRUE(Bit(s, 0x02, 4));
         EXPECT_EQ((s.Register(0xA0) >> 3) & 7, 2);
         EXPECT_TRUE(s.MotorBusy());
       }},
      {"homing move",
       [this] {
         scanner->SetCarriageMicrosteps(16 * 600 * 5);
         return kvr::MoveCarriageStepped(device, 1900.0f, 12000, kvr::kTowardHome, 4);
       },
       1,
       [&](const VirtualScanner& s) {
         EXPECT_EQ(Pair(s, 0xAE), 360u);
         EXPECT_EQ(Pair(s, 0xB0), 360u);
         EXPECT_EQ(Count24(s, 0x3D), 12000u * 4 - 2 * 360);
         EXPECT_TRUE(Bit(s, 0x02, 2));
         EXPECT_TRUE(Bit(s, 0x38, 4));
         EXPECT_TRUE(Bit(s, 0x37, 4));
         EXPECT_EQ(s.Register(0x1C) & 7, 0);
         EXPECT_TRUE(s.MotorBusy());
       }},
  };
  RunCases(cases);
}

// Prescaler choice and its register code at the edges of each range, and
// the periods no 8-bit divider serves.
TEST_F(MotorTablesTest, StepDividerChoice) {
  struct DividerCase {
    uint32_t period;
    uint8_t divider;
    uint8_t code;
  };
  const std::vector<DividerCase> cases = {
      {10908, 1, 0},      {65535, 1, 0},       {65536, 2, 1},       {131071, 2, 1},
      {131072, 4, 2},     {3 * 65536 - 1, 4, 2}, {4 * 65536, 8, 3}, {8 * 65536 - 1, 8, 3},
      {8 * 65536, 16, 4}, {16 * 65536, 32, 5}, {32 * 65536 - 1, 32, 5}, {40 * 65536, 41, 0},
      {255 * 65536 - 1, 255, 0},
  };
  Restart();
  for (const DividerCase& c : cases) {
    SCOPED_TRACE(c.period);
    ASSERT_EQ(kvr::ChooseStepDivider(device, c.period), 1);
    EXPECT_EQ(device.motor.StepDivider, c.divider);
    EXPECT_EQ(scanner->Register(0x1C) & 7, c.code);
  }
  // A period that needs a divider above 255 is refused with nothing written:
  // wrapped to 8 bits it would be 0 or a small divider, stepping far too fast.
  for (const uint32_t period : {255u * 65536, 256u * 65536, 0xFFFFFFFFu}) {
    SCOPED_TRACE(period);
    ASSERT_EQ(kvr::ChooseStepDivider(device, 32 * 65536 - 1), 1);
    MarkLog();
    EXPECT_EQ(kvr::ChooseStepDivider(device, period), 0);
    EXPECT_EQ(device.motor.StepDivider, 32);
    EXPECT_EQ(scanner->Register(0x1C) & 7, 5);
    EXPECT_TRUE(LogSinceMark().empty());
  }
}

// Step-type codes: primary 1/2/4/8/16 -> 0/1/2/3/3 in 0xA0 bits 0..2,
// secondary 1/2/4/8/16 -> 0/2/2/3/3 in bits 3..5, unknown types code 1;
// 16 sets 0x37 bit 5, the others clear it.
TEST_F(MotorTablesTest, StepTypeCodes) {
  struct TypeCase {
    int type;
    uint8_t primaryCode;
    uint8_t secondaryCode;
    int bit37;  // -1: left as it was
  };
  const std::vector<TypeCase> cases = {
      {1, 0, 0, 0}, {2, 1, 2, 0}, {4, 2, 2, 0}, {8, 3, 3, 0}, {16, 3, 3, 1}, {3, 1, 1, -1},
  };
  Restart();
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.type);
    for (int secondary = 0; secondary < 2; ++secondary) {
      ASSERT_EQ(kvr::WriteRegisterBits(device, 0x37, 5, 1, 1), 1);
      ASSERT_EQ(kvr::WriteRegisterBits(device, 0x38, 5, 1, 0), 1);
      ASSERT_EQ(secondary ? kvr::SetSecondaryStepType(device, c.type)
                          : kvr::SetPrimaryStepType(device, c.type),
                1);
      const uint8_t a0 = scanner->Register(0xA0);
      EXPECT_EQ(secondary ? (a0 >> 3) & 7 : a0 & 7, secondary ? c.secondaryCode : c.primaryCode);
      EXPECT_EQ(Bit(*scanner, 0x37, 5), c.bit37 == -1 ? true : c.bit37 == 1);
      EXPECT_TRUE(Bit(*scanner, 0x38, 5));
      EXPECT_EQ(secondary ? device.motor.SecondaryStepType : device.motor.PrimaryStepType, c.type);
    }
  }
}

// The move-table motor code goes into 0x3B bits 4..7 over the scan code in
// bits 0..3 (or leaves 0x3B as it is for -1) before 0x3B is cleared;
// WriteFieldQuad replaces only the fields it is given.
TEST_F(MotorTablesTest, MotorCodeFields) {
  struct CodeCase {
    int motorCode;
    uint8_t firstWrite;
  };
  for (const CodeCase& c : std::vector<CodeCase>{{1, 0x55}, {2, 0xA5}, {-1, 0x35}}) {
    SCOPED_TRACE(c.motorCode);
    Restart();
    ASSERT_EQ(kvr::WriteRegister(device, 0x3B, 0x35), 1);
    MarkLog();
    uint32_t n = 0;
    ASSERT_EQ(
        kvr::BuildSecondaryTable(device, kvr::DefaultModelProfile().slowMotorCurve, 800.0f, 2, c.motorCode, &n),
        1);
    std::vector<uint8_t> writes3B;
    for (const auto& w : kvrtest::RegisterWrites(LogSinceMark()))
      if (w.index == 0x3B) writes3B.push_back(w.value);
    EXPECT_EQ(writes3B, (std::vector<uint8_t>{c.firstWrite, 0x00}));
  }
  ASSERT_EQ(kvr::WriteRegister(device, 0x3C, 0x9C), 1);
  ASSERT_EQ(kvr::WriteFieldQuad(device, 0x3C, -1, 2, -1, 1), 1);
  EXPECT_EQ(scanner->Register(0x3C), 0xAD);
  ASSERT_EQ(kvr::WriteFieldQuad(device, 0x3C, 0, -1, 0, -1), 1);
  EXPECT_EQ(scanner->Register(0x3C), 0x21);
}

// A move whose ramps leave no constant-speed microstep, or whose count the
// 20-bit register cannot hold, is refused before anything is written;
// the shortest move that fits is accepted. A primary target above the
// curve is refused the same way.
TEST_F(MotorTablesTest, MovesThatDoNotFitAreRefusedBeforeAnyWrite) {
  struct FitCase {
    std::string name;
    std::function<int()> run;
    int expected;
    uint32_t count;  // 0x3D when accepted
  };
  const std::vector<FitCase> cases = {
      {"ramps fill the move", [&] { return kvr::MoveCarriage(device, 800.0f, 48, 1); }, 0, 0},
      {"shorter than a ramp", [&] { return kvr::MoveCarriage(device, 800.0f, 10, 1); }, 0, 0},
      {"negative distance", [&] { return kvr::MoveCarriage(device, 800.0f, -5, 1); }, 0, 0},
      {"one step to spare", [&] { return kvr::MoveCarriage(device, 800.0f, 49, 1); }, 1, 2},
      {"count beyond 20 bits", [&] { return kvr::MoveCarriage(device, 800.0f, 600000, 1); }, 0, 0},
      {"stepped, ramps fill it",
       [&] { return kvr::MoveCarriageStepped(device, 1900.0f, 180, 1, 4); }, 0, 0},
      {"stepped, halfway speed no better",
       [&] { return kvr::MoveCarriageStepped(device, 1900.0f, 100, 1, 4); }, 0, 0},
      {"stepped, one step", [&] { return kvr::MoveCarriageStepped(device, 1900.0f, 1, 1, 4); }, 0,
       0},
      {"stepped, zero steps", [&] { return kvr::MoveCarriageStepped(device, 1900.0f, 0, 1, 4); }, 0,
       0},
      {"stepped, one step to spare",
       [&] { return kvr::MoveCarriageStepped(device, 1900.0f, 181, 1, 4); }, 1, 4},
      {"primary above the fast curve",
       [&] {
         uint32_t n = 0;
         return kvr::BuildPrimaryTable(device, kvr::DefaultModelProfile().fastMotorCurve, 9019.5f, 4, &n);
       },
       0, 0},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    EXPECT_EQ(c.run(), c.expected);
    if (c.expected == 0) {
      EXPECT_TRUE(LogSinceMark().empty()) << LogSinceMark().front().decoded;
      EXPECT_FALSE(scanner->MotorBusy());
    } else {
      EXPECT_EQ(Count24(*scanner, 0x3D), c.count);
      EXPECT_TRUE(scanner->MotorBusy());
    }
  }
}

// The fast curve serves any target above 2095 steps per second, the slow
// one 2095 and below.
TEST_F(MotorTablesTest, CurveChoiceAtTheLimit) {
  EXPECT_EQ(&kvr::CurveForSpeed(kvr::DefaultModelProfile(), 2095.0f), &kvr::DefaultModelProfile().slowMotorCurve);
  EXPECT_EQ(&kvr::CurveForSpeed(kvr::DefaultModelProfile(), 2095.001f), &kvr::DefaultModelProfile().fastMotorCurve);
  EXPECT_EQ(&kvr::CurveForSpeed(kvr::DefaultModelProfile(), 1500.0f), &kvr::DefaultModelProfile().slowMotorCurve);
}

// Targets at and below the slowest speed of the curve: no ramp entry comes
// before the target's own, so the table is the target's entry repeated to
// the granule (4); just above the slowest speed the ramp holds that one
// speed. Checked in every area the builder uploads to, with the length
// registers and, for the scan table, the ramp sums.
TEST_F(MotorTablesTest, TargetsAtAndBelowTheSlowestCurveSpeed) {
  const auto& profile = kvr::DefaultModelProfile();
  ASSERT_EQ(profile.slowMotorCurve.speeds[0], 5.0f);
  struct SlowCase {
    const char* name;
    bool primary;
    float speed;
    std::vector<uint16_t> table;  // 1e6 / v / 0.25 / 16, divider 1
  };
  const std::vector<SlowCase> cases = {
      {"scan table below the slowest speed", true, 4.0f, {62500, 62500, 62500, 62500}},
      {"move table below the slowest speed", false, 4.0f, {62500, 62500, 62500, 62500}},
      {"scan table at the slowest speed", true, 5.0f, {50000, 50000, 50000, 50000}},
      {"move table at the slowest speed", false, 5.0f, {50000, 50000, 50000, 50000}},
      {"scan table just above the slowest speed", true, 6.0f, {50000, 41666, 41666, 41666}},
  };
  for (const SlowCase& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    ASSERT_EQ(device.motor.StepDivider, 1);
    uint32_t n = 0;
    const int built =
        c.primary ? kvr::BuildPrimaryTable(device, profile.slowMotorCurve, c.speed, 16, &n)
                  : kvr::BuildSecondaryTable(device, profile.slowMotorCurve, c.speed, 16, -1, &n);
    ASSERT_EQ(built, 1);
    EXPECT_EQ(n, c.table.size());
    const int firstArea = c.primary ? 0 : 3;
    const int areas = c.primary ? 3 : 2;
    const uint16_t lengthRegisters[] = {0xA4, 0xAA, 0xAC, 0xAE, 0xB0};
    for (int area = firstArea; area < firstArea + areas; ++area) {
      EXPECT_EQ(Words(*scanner, profile.motorTableAddress[area], 4), c.table) << area;
      EXPECT_EQ(Pair(*scanner, lengthRegisters[area]), c.table.size()) << area;
    }
    if (c.primary) {
      EXPECT_EQ(device.motor.RampTicks, std::accumulate(c.table.begin(), c.table.end(), 0u));
      EXPECT_EQ(device.motor.LastStepTicks, c.table.back());
    }
  }
}

// A failed upload ends the builder with 0 and nothing after it is sent.
TEST_F(MotorTablesTest, FailedUploadStopsTheBuilder) {
  Restart();
  ASSERT_EQ(kvr::ChooseStepDivider(device, 10908), 1);
  MarkLog();
  scanner->InjectFault({kvrsim::FaultAction::Fail, kvrsim::TransferKind::BulkOut, 2});
  uint32_t n = 0;
  EXPECT_EQ(kvr::BuildPrimaryTable(device, kvr::DefaultModelProfile().slowMotorCurve, kShadingSpeed, 8, &n), 0);
  const auto log = LogSinceMark();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().kind, kvrsim::TransferKind::BulkOut);
  EXPECT_EQ(log.back().status, kvrsim::Status::Error);
  EXPECT_EQ(Pair(*scanner, 0xA4), 24u);
  EXPECT_NE(Pair(*scanner, 0xAA), 24u);
}

}  // namespace
