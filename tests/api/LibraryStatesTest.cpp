// Every export in every named state of the library, through the public
// header: outside a scan (idle, opened) each runs as documented; from a
// successful StartScan to its StopScan (scan programmed, reading, writer
// ended) the device-using exports and SetParameter are refused with 0
// without a single register transfer, GetKeyStatus answers 255 as for a
// scanner held elsewhere, and the scan then delivers every line exactly as
// an undisturbed scan does.
#include <KVRScanSDK.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/InstanceLock.h"
#include "api/LibraryState.h"
#include "device/links/LinkBackend.h"
#include "support/SimulatorTest.h"

namespace {

// Grey 8-bit 600 dpi, 64 pixels: 134 lines per block, three blocks.
constexpr int32_t kMode = 1;
constexpr int32_t kDpi = 600;
constexpr int32_t kWidth = 64;
constexpr int32_t kLines = 300;
constexpr int32_t kPerBlock = 134;

enum class State { Idle, Opened, ScanProgrammed, Reading, WriterEnded };

const char* Name(State state) {
  switch (state) {
    case State::Idle:
      return "idle";
    case State::Opened:
      return "opened";
    case State::ScanProgrammed:
      return "scan programmed";
    case State::Reading:
      return "reading";
    case State::WriterEnded:
      return "writer ended";
  }
  return "";
}

bool InAScan(State state) {
  return state != State::Idle && state != State::Opened;
}

// Register reads and writes the device saw: the calls under test must add
// none while a scan runs (the writer's image reads are memory reads).
size_t RegisterTransfers(const kvrsim::VirtualScanner& scanner) {
  size_t count = 0;
  for (const kvrsim::TransferRecord& r : scanner.LogSnapshot())
    if ((r.value & 0xFF) == 0x83 || (r.value & 0xFF) == 0x8E) ++count;
  return count;
}

// SimulatorTest gives the process its own temporary directory; every
// state below starts from a library and scanner of its own.
class LibraryStatesTest : public kvrtest::SimulatorTest {
 protected:
  // A fresh library and scanner, with the scan described.
  void Fresh(bool realTime) {
    kvr::ResetLibraryForTests();
    kvr::SetInstanceLockNameForTests(kvrtest::TestLockName());
    kvrsim::Options options = kvrtest::ScannerOptions();
    options.noise = false;
    options.realTime = realTime;
    scanner = std::make_shared<kvrsim::VirtualScanner>(options);
    kvr::AttachVirtualScanner(scanner);
    ASSERT_EQ(SetParameter(kMode, kDpi, 0, 0, kWidth, kLines), 1);
    image.assign(static_cast<size_t>(kLines) * kWidth, 0);
    delivered = 0;
  }

  // Brings the library into `state`; in the scan states the lines read so
  // far are in `image`.
  void Reach(State state) {
    Fresh(state == State::Reading);
    if (state == State::Opened) {
      ASSERT_EQ(_Open(), 1);
    }
    if (!InAScan(state)) return;
    ASSERT_EQ(StartScan(nullptr), 1);
    int32_t got = 0;
    if (state == State::Reading) {
      // Starts the writer and delivers nothing: at the device's own pace
      // the first block is still being read.
      ASSERT_EQ(ReadScanData(image.data(), 0, &got, 0), 1);
    } else if (state == State::WriterEnded) {
      ASSERT_EQ(ReadScanData(image.data(), kLines, &got, 0), 1);
      delivered = got;
    }
  }

  // The scan's remaining lines, then StopScan.
  void FinishScan() {
    int32_t got = 0;
    if (delivered < kLines) {
      EXPECT_EQ(ReadScanData(image.data() + static_cast<size_t>(delivered) * kWidth,
                             kLines - delivered, &got, 0),
                1);
      EXPECT_EQ(got, kLines - delivered);
    }
    EXPECT_EQ(StopScan(), 1);
  }

  std::vector<uint8_t> image;
  int32_t delivered = 0;
};

struct ExportCall {
  const char* name;
  std::function<int32_t()> call;
  int32_t outsideAScan;  // result in idle and opened
  int32_t inAScan;       // result from StartScan to StopScan
};

TEST_F(LibraryStatesTest, EveryExportInEveryState) {
  // The undisturbed scan every disturbed one must equal.
  Reach(State::WriterEnded);
  FinishScan();
  const std::vector<uint8_t> healthy = image;

  uint8_t key = 7;
  int32_t lines = -1;
  std::vector<uint8_t> spare(static_cast<size_t>(kPerBlock) * kWidth);
  const std::vector<ExportCall> calls = {
      {"LoadDriver", [] { return LoadDriver(); }, 1, 1},
      {"FreeDriver", [] { return FreeDriver(); }, 1, 1},
      {"GetParameter",
       [] {
         int32_t v[5];
         return GetParameter(&v[0], &v[1], &v[2], &v[3], &v[4]);
       },
       1, 1},
      {"_Open", [] { return _Open(); }, 1, 0},
      {"_Close", [] { return _Close(); }, 1, 0},
      {"CarriageHome", [] { return CarriageHome(); }, 1, 0},
      {"TestEntry(1)", [] { return TestEntry(1); }, 1, 0},
      {"GetKeyStatus", [&key] { return GetKeyStatus(&key); }, 1, 0},
      {"SetParameter", [] { return SetParameter(kMode, kDpi, 0, 0, kWidth, kLines); }, 1, 0},
      {"StartScan", [] { return StartScan(nullptr); }, 1, 0},
      // Outside a scan nothing is owed: 0 with no lines.
      {"ReadScanData", [&] { return ReadScanData(spare.data(), kPerBlock, &lines, 0); }, 0, -1},
      {"StopScan", [] { return StopScan(); }, 1, -1},
  };

  for (const State state : {State::Idle, State::Opened}) {
    for (const ExportCall& c : calls) {
      SCOPED_TRACE(std::string(Name(state)) + ": " + c.name);
      Reach(state);
      lines = -1;
      EXPECT_EQ(c.call(), c.outsideAScan);
      if (std::string(c.name) == "ReadScanData") {
        EXPECT_EQ(lines, 0);
      }
      StopScan();  // a started scan, or an open device, ends here
    }
  }

  // In a scan every call is made in the same scan: a refused call changes
  // nothing, so the scan must still deliver the undisturbed image.
  for (const State state : {State::ScanProgrammed, State::Reading, State::WriterEnded}) {
    SCOPED_TRACE(Name(state));
    Reach(state);
    for (const ExportCall& c : calls) {
      if (c.inAScan < 0) continue;  // ReadScanData and StopScan finish the scan below
      SCOPED_TRACE(c.name);
      key = 7;
      const size_t before = RegisterTransfers(*scanner);
      EXPECT_EQ(c.call(), c.inAScan);
      if (c.inAScan == 0) {
        EXPECT_EQ(RegisterTransfers(*scanner), before) << "touched the device";
      }
      if (std::string(c.name) == "GetKeyStatus") {
        EXPECT_EQ(key, 255);
      }
    }
    FinishScan();
    EXPECT_EQ(image, healthy) << "the scan under the refused calls differs";
    // After StopScan the library is idle again: the device exports work.
    EXPECT_EQ(CarriageHome(), 1);
  }
}

}  // namespace
