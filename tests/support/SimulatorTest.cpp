/*
 * Puts the library on a simulated scanner for each test and lets tests inspect the outcome. SetUp
 * resets the library, names its lock and attaches a new scanner; TearDown resets it again. Log
 * helpers turn recorded transfers into register writes, and plan helpers recompute settings from
 * the library's stored request. The fake clock works separately, through process-wide counters.
 */
#include "support/SimulatorTest.h"

#include <unistd.h>

#include <atomic>
#include <string>

#include "api/InstanceLock.h"
#include "api/Library.h"
#include "api/LibraryState.h"
#include "device/ScannerIds.h"
#include "device/links/LinkBackend.h"
#include "platform/Clock.h"
#include "support/TestProcess.h"

namespace kvrtest {

kvrsim::Options ScannerOptions() {
  kvrsim::Options options;
  options.vendorId = kvr::ScannerVendorId;
  options.productId = kvr::ScannerProductId;
  return options;
}

const char* TestLockName() {
  // Tests run side by side in many processes; each contends for a lock of
  // its own so that they never see each other's claims.
  static const std::string name = "kvrscan-test-" + std::to_string(getpid());
  // The string is static, so the returned pointer stays valid after the call.
  return name.c_str();
}

void SimulatorTest::SetUp() {
  UsePrivateTemporaryDirectory();  // also where a test has a main of its own
  kvr::ResetLibraryForTests();
  kvr::SetInstanceLockNameForTests(TestLockName());
  scanner = std::make_shared<kvrsim::VirtualScanner>(MakeOptions());
  kvr::AttachVirtualScanner(scanner);
  device = kvr::Device{};
  logMark_ = 0;
}

void SimulatorTest::TearDown() {
  device = kvr::Device{};
  kvr::ResetLibraryForTests();
}

// The mark is a log position, so LogSinceMark returns nothing if the log has since shrunk to or
// below it.
void SimulatorTest::MarkLog() { logMark_ = scanner->Log().size(); }

std::vector<kvrsim::TransferRecord> SimulatorTest::LogSinceMark() const {
  const auto& log = scanner->Log();
  if (logMark_ >= log.size()) return {};
  return {log.begin() + static_cast<std::ptrdiff_t>(logMark_), log.end()};
}

namespace {

std::atomic<uint64_t> g_fakeNowMs{0};
std::atomic<uint64_t> g_fakeMsPerRead{1};

// Each reading moves time forward, so polling loops reach their deadlines without waiting.
// fetch_add yields the old value, hence the second addition: at 100 with step 5, it stores and
// returns 105.
uint64_t FakeNow() { return g_fakeNowMs.fetch_add(g_fakeMsPerRead.load()) + g_fakeMsPerRead.load(); }
void FakeSleep(uint32_t ms) { g_fakeNowMs.fetch_add(ms); }
void FakePause() {}

constexpr kvr::platform::ClockSeam kFakeClock{FakeNow, FakeSleep, FakePause};

}  // namespace

// Only the step is set; time carries on from any earlier fake clock.
ScopedFakeClock::ScopedFakeClock(uint64_t msPerRead) {
  g_fakeMsPerRead = msPerRead;
  kvr::platform::SetClockSeam(&kFakeClock);
}

ScopedFakeClock::~ScopedFakeClock() { kvr::platform::SetClockSeam(nullptr); }

// Unlike FakeNow, this doesn't advance time.
uint64_t ScopedFakeClock::Now() { return g_fakeNowMs.load(); }

// Needs a device profile in the library, as the pointer is dereferenced unchecked.
kvr::ScanPlan StoredPlan() {
  const kvr::Library& library = kvr::TheLibrary();
  kvr::ScanPlan plan;
  kvr::PlanScan(library.request, *library.device.profile, &plan);
  return plan;
}

kvr::PassSettings StoredImagePass() {
  return kvr::ImagePassOf(StoredPlan(), kvr::TheLibrary().calibration);
}

std::vector<RegisterWrite> RegisterWrites(const std::vector<kvrsim::TransferRecord>& log) {
  std::vector<RegisterWrite> writes;
  for (const auto& record : log) {
    if (record.kind != kvrsim::TransferKind::ControlOut) continue;
    if (record.value != 0x83 && record.value != 0x183) continue;
    // Bit 8 of the request value selects the bank: 0x183 with bytes A0 42 gives register 0x1A0 =
    // 0x42.
    const uint16_t bank = record.value & 0x100;
    for (size_t i = 0; i + 1 < record.data.size(); i += 2)
      writes.push_back({static_cast<uint16_t>(bank | record.data[i]), record.data[i + 1]});
  }
  return writes;
}

}  // namespace kvrtest
