// One small whole scan with its k-th device transfer broken, for every k
// (sampled beyond the first few hundred): failed, stalled past its limit,
// unplugged from there on, and for control reads and bulk reads a missing
// trailer and a short read. Whatever breaks, every export answers 0 or 1
// within its limits, no line is delivered wrong, the writer thread has
// ended, no descriptor or cache file is left, and a healthy scanner scans
// cleanly right after.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ProcessFigures.h"
#include "TracedScan.h"
#include "api/InstanceLock.h"
#include "api/LibraryState.h"
#include "api/Library.h"
#include "device/links/LinkBackend.h"
#include "support/SimulatorTest.h"

namespace {

using kvrsim::FaultAction;
using kvrsim::TransferKind;

// A 16-bit colour 200 dpi scan of 70 lines: two writer blocks (67 and 3
// lines) and two deliveries, so faults land in start-up, calibration, the
// programming of the image pass, the writer's reads and StopScan.
const kvrtest::TracedScanRequest kSmallScan{3, 200, 32, 70, 0};
// The scan that shows the library works again after a broken one.
const kvrtest::TracedScanRequest kCleanScan{1, 200, 32, 8, 0};

// The longest any export may work on the library's clock with one broken
// transfer, not counting a delivery's sleeps while the writer works: one
// transfer waited out (60 000 ms), one status wait run out (60 000 ms) and
// the writer's eleven attempts, with room.
constexpr uint64_t kExportLimitMs = 3 * 60000;

// A new virtual scanner; `resetLibrary` false keeps the library as the
// last scan left it.
std::shared_ptr<kvrsim::VirtualScanner> AttachFreshScanner(bool logged, bool resetLibrary = true) {
  if (resetLibrary) {
    kvr::ResetLibraryForTests();
    kvr::SetInstanceLockNameForTests(kvrtest::TestLockName());
  }
  kvrsim::Options options = kvrtest::ScannerOptions();
  options.noise = false;
  options.logCapacity = logged ? options.logCapacity : 0;
  auto scanner = std::make_shared<kvrsim::VirtualScanner>(options);
  kvr::AttachVirtualScanner(scanner);
  return scanner;
}

// The healthy scan every broken one is compared with, and its transfers.
struct Reference {
  kvrtest::TracedScan scan;
  kvrtest::TracedScan clean;  // kCleanScan on a healthy scanner
  std::vector<kvrsim::TransferRecord> log;
  // Transfers up to this (1-based, inclusive) belong to start-up and
  // calibration, up to the upload of the scan's gamma tables.
  uint64_t calibrationEnd = 0;
  // The write that starts the image pass. Before it, a failed transfer does
  // not always fail the scan: calibration goes on with whatever a failed
  // capture left, and a few writes of start-up and of the pass programming
  // are not checked. Such a scan may succeed with other settings. From the
  // start of the pass on, every line must come out right or be reported.
  uint64_t imagePassStart = 0;

  uint64_t Count(TransferKind kind) const {
    if (kind == TransferKind::Any) return log.size();
    return static_cast<uint64_t>(std::count_if(
        log.begin(), log.end(), [kind](const kvrsim::TransferRecord& r) { return r.kind == kind; }));
  }
  // 1-based position in the whole log of the k-th transfer of `kind`.
  uint64_t Position(TransferKind kind, uint64_t k) const {
    if (kind == TransferKind::Any) return k;
    for (uint64_t i = 0, seen = 0; i < log.size(); ++i)
      if (log[i].kind == kind && ++seen == k) return i + 1;
    return 0;
  }
};

const Reference& HealthyScan() {
  static const Reference reference = [] {
    Reference r;
    {
      AttachFreshScanner(false);
      kvrtest::ScopedSplitClock clock;
      r.clean = kvrtest::RunTracedScan(kCleanScan);
    }
    auto scanner = AttachFreshScanner(true);
    kvrtest::ScopedSplitClock clock;
    r.scan = kvrtest::RunTracedScan(kSmallScan);
    r.log = scanner->LogSnapshot();
    // The scan's gamma tables go last to 0x01000400, after calibration.
    for (uint64_t i = 0; i < r.log.size(); ++i)
      if (r.log[i].decoded.rfind("memory data 0x01000400", 0) == 0) r.calibrationEnd = i + 1;
    // The pass starts with the write of 0x0F before the first image read
    // after calibration.
    for (uint64_t i = r.calibrationEnd; i < r.log.size() && r.imagePassStart == 0; ++i)
      if (r.log[i].decoded.rfind("image read", 0) == 0)
        for (uint64_t j = i; j > r.calibrationEnd && r.imagePassStart == 0; --j)
          if (r.log[j - 1].decoded == "write bank0 0x0F=0xFF") r.imagePassStart = j;
    kvr::ResetLibraryForTests();
    return r;
  }();
  return reference;
}

struct MatrixCase {
  const char* name;
  FaultAction action;
  TransferKind kind;
};
void PrintTo(const MatrixCase& c, std::ostream* os) { *os << c.name; }

bool SameTransfer(const kvrsim::TransferRecord& a, const kvrsim::TransferRecord& b) {
  return a.kind == b.kind && a.value == b.value && a.index == b.index && a.length == b.length &&
         a.decoded == b.decoded;
}

// Before the image pass, only every n-th of the positions below is taken
// when KVRTEST_FAULT_STRIDE is n (the sanitizer runs, where a scan costs ten
// times as much); from the start of the pass on, every one always is.
uint64_t StrideBeforeThePass() {
  const char* setting = std::getenv("KVRTEST_FAULT_STRIDE");
  const long stride = setting != nullptr ? std::strtol(setting, nullptr, 10) : 1;
  return stride > 1 ? static_cast<uint64_t>(stride) : 1;
}

// The positions k (1-based, among transfers of `kind`) to break: every one
// of the first 120 (start-up and the first calibration moves), 60 spread
// over the rest of calibration, and every one after it, except that of a
// run of identical transfers (a status poll) only the first two and the
// last two are taken.
std::vector<uint64_t> SampledPositions(const Reference& healthy, TransferKind kind) {
  std::vector<const kvrsim::TransferRecord*> records;
  std::vector<uint64_t> global;  // 1-based position in the whole log
  for (uint64_t i = 0; i < healthy.log.size(); ++i) {
    if (kind != TransferKind::Any && healthy.log[i].kind != kind) continue;
    records.push_back(&healthy.log[i]);
    global.push_back(i + 1);
  }
  const uint64_t count = records.size();
  const uint64_t calibrationEnd = static_cast<uint64_t>(
      std::upper_bound(global.begin(), global.end(), healthy.calibrationEnd) - global.begin());
  std::vector<uint64_t> ks;
  for (uint64_t k = 1; k <= std::min<uint64_t>(120, count); ++k) ks.push_back(k);
  if (calibrationEnd > 120) {
    const uint64_t step = std::max<uint64_t>(1, (calibrationEnd - 120) / 60);
    for (uint64_t k = 120 + step; k <= calibrationEnd; k += step) ks.push_back(k);
  }
  for (uint64_t k = std::max<uint64_t>(calibrationEnd, 1); k <= count; ++k) {
    uint64_t runStart = k, runEnd = k;
    while (runStart > 1 && SameTransfer(*records[runStart - 2], *records[k - 1])) --runStart;
    while (runEnd < count && SameTransfer(*records[runEnd], *records[k - 1])) ++runEnd;
    if (k - runStart < 2 || runEnd - k < 2) ks.push_back(k);
  }
  std::sort(ks.begin(), ks.end());
  ks.erase(std::unique(ks.begin(), ks.end()), ks.end());
  const uint64_t stride = StrideBeforeThePass();
  std::vector<uint64_t> taken;
  for (size_t i = 0; i < ks.size(); ++i)
    if (global[ks[i] - 1] >= healthy.imagePassStart || i % stride == 0) taken.push_back(ks[i]);
  return taken;
}

class FaultMatrix : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(FaultMatrix, EveryExportAnswersAndNothingIsLeft) {
  const MatrixCase& c = GetParam();
  // Before the first scan (the healthy reference): every cache file of this
  // test lies in a directory of its own.
  kvrtest::ScopedTempDirectory tmp;
  const Reference& healthy = HealthyScan();
  ASSERT_TRUE(healthy.scan.Succeeded()) << healthy.scan.Describe();
  ASSERT_GT(healthy.calibrationEnd, 0u) << "no gamma upload found in the healthy scan";
  ASSERT_GT(healthy.imagePassStart, healthy.calibrationEnd) << "no image pass start found";
  const uint64_t transfers = healthy.Count(c.kind);
  ASSERT_GT(transfers, 0u);
  const std::vector<uint64_t> positions = SampledPositions(healthy, c.kind);
  ASSERT_FALSE(positions.empty());
  std::printf("%s: %llu transfers of this kind in the scan, %zu positions tried\n", c.name,
              static_cast<unsigned long long>(transfers), positions.size());

  const int fdsBefore = kvrtest::OpenDescriptorCount();
  int failedScans = 0, otherSettings = 0;
  for (const uint64_t k : positions) {
    const bool beforeThePass = healthy.Position(c.kind, k) < healthy.imagePassStart;
    SCOPED_TRACE(std::string(c.name) + " at transfer " + std::to_string(k));
    {
      auto scanner = AttachFreshScanner(false);
      kvrtest::ScopedSplitClock clock;
      scanner->InjectFault({c.action, c.kind, k, 1});
      const kvrtest::TracedScan broken = kvrtest::RunTracedScan(kSmallScan);
      for (const kvrtest::ExportCall& call : broken.calls) {
        EXPECT_TRUE(call.result == 0 || call.result == 1) << broken.Describe();
        EXPECT_LE(call.WorkingMs(), kExportLimitMs) << call.name << ": " << broken.Describe();
        if (call.name == "ReadScanData") {
          EXPECT_GE(call.counted, 0) << broken.Describe();
          EXPECT_LE(call.counted, call.asked) << broken.Describe();
          if (call.result == 1) {
            EXPECT_EQ(call.counted, call.asked) << broken.Describe();
          }
        }
      }
      ASSERT_LE(broken.image.size(), healthy.scan.image.size());
      if (!broken.Succeeded()) ++failedScans;
      // A scanner unplugged before the image pass cannot deliver the scan.
      if (c.action == FaultAction::Unplug && beforeThePass) {
        EXPECT_FALSE(broken.Succeeded()) << broken.Describe();
      }
      if (beforeThePass) {
        if (broken.Succeeded() && broken.image != healthy.scan.image) ++otherSettings;
      } else {
        // Once the pass runs, lines that arrive are the healthy scan's
        // lines, and a scan that says it succeeded delivered all of them.
        EXPECT_TRUE(
            std::equal(broken.image.begin(), broken.image.end(), healthy.scan.image.begin()))
            << "wrong lines delivered: " << broken.Describe();
        if (broken.Succeeded()) {
          EXPECT_EQ(broken.image, healthy.scan.image) << broken.Describe();
        }
      }
      EXPECT_EQ((kvr::WriterIsRunning() ? 1 : 0), 0) << broken.Describe();
      EXPECT_FALSE(tmp.HoldsAnyFile()) << "cache file left: " << broken.Describe();
      EXPECT_EQ(kvrtest::OpenDescriptorCount(), fdsBefore) << broken.Describe();
    }
    // A healthy scanner (a new one: an unplugged one stays gone) scans
    // cleanly with the library as the broken scan left it.
    AttachFreshScanner(false, /*resetLibrary=*/false);
    kvrtest::ScopedSplitClock clock;
    const kvrtest::TracedScan clean = kvrtest::RunTracedScan(kCleanScan);
    EXPECT_TRUE(clean.Succeeded()) << "clean scan after the broken one: " << clean.Describe();
    EXPECT_EQ(clean.image, healthy.clean.image);
    if (HasFailure()) break;  // one broken position is enough to look at
  }
  std::printf(
      "%s: %d of %zu broken scans reported failure; %d succeeded with another image after a "
      "fault before the image pass (transfers 1..%llu, calibration up to %llu)\n",
      c.name, failedScans, positions.size(), otherSettings,
      static_cast<unsigned long long>(healthy.imagePassStart - 1),
      static_cast<unsigned long long>(healthy.calibrationEnd));
  // Every kind of fault breaks some scans: a matrix in which none fails has
  // not injected its faults.
  EXPECT_GT(failedScans, 0);
  kvr::ResetLibraryForTests();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultMatrix,
    ::testing::Values(MatrixCase{"FailAny", FaultAction::Fail, TransferKind::Any},
                      MatrixCase{"StallAny", FaultAction::Stall, TransferKind::Any},
                      MatrixCase{"UnplugAny", FaultAction::Unplug, TransferKind::Any},
                      MatrixCase{"DropTrailerControlIn", FaultAction::DropTrailer,
                                 TransferKind::ControlIn},
                      MatrixCase{"ShortReadBulkIn", FaultAction::ShortRead, TransferKind::BulkIn}),
    [](const ::testing::TestParamInfo<MatrixCase>& param) { return std::string(param.param.name); });

}  // namespace
