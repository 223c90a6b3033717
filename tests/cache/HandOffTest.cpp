// The hand-offs between the host thread and the cache writer wake on
// events. With the virtual scanner paced at the device's own speed, a
// reader waiting for a block gets it as soon as the writer has read it
// (where a fixed 1 000 ms sleep made it wait the rest of a second), and
// StopScan goes on as soon as the writer has ended (where a 100 ms poll
// made it wait). The host thread sleeps in neither.
#include <KVRScanSDK.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "device/links/LinkBackend.h"
#include "device/links/SimulatorLink.h"
#include "platform/Clock.h"
#include "support/SimulatorTest.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// When each transfer of the scanner ended, and on which thread.
struct TransferTime {
  bool bulkRead;
  std::thread::id thread;
  Clock::time_point end;
};

std::mutex g_timesLock;
std::vector<TransferTime> g_times;

void Note(bool bulkRead) {
  std::lock_guard<std::mutex> hold(g_timesLock);
  g_times.push_back({bulkRead, std::this_thread::get_id(), Clock::now()});
}

// The virtual scanner's own link, with the end of every transfer noted.
class TimedLink final : public kvr::Link {
 public:
  explicit TimedLink(std::unique_ptr<kvr::Link> link) : link_(std::move(link)) {}
  int ControlRead(uint16_t c, uint16_t a, uint16_t n, uint8_t* b) override {
    const int r = link_->ControlRead(c, a, n, b);
    Note(false);
    return r;
  }
  int ControlWrite(uint16_t c, uint16_t a, uint16_t n, const uint8_t* d) override {
    const int r = link_->ControlWrite(c, a, n, d);
    Note(false);
    return r;
  }
  int ReadBulkPipe(uint8_t* b, uint32_t n, uint32_t* transferred) override {
    const int r = link_->BulkRead(b, n);
    *transferred = r ? n : link_->PartialBulkReadBytes();
    Note(true);
    return r;
  }
  int BulkWrite(const uint8_t* d, uint32_t n) override {
    const int r = link_->BulkWrite(d, n);
    Note(false);
    return r;
  }
  int WaitKeyReport(uint8_t* b, uint32_t n) override { return link_->WaitKeyReport(b, n); }
  int QueryIds(uint16_t* v, uint16_t* p) override { return link_->QueryIds(v, p); }

 private:
  std::unique_ptr<kvr::Link> link_;
};

class TimedBackend final : public kvr::LinkBackend {
 public:
  explicit TimedBackend(std::shared_ptr<kvrsim::VirtualScanner> scanner)
      : scanner_(std::move(scanner)) {}
  size_t CandidateCount() override { return 1; }
  std::unique_ptr<kvr::Link> OpenCandidate(size_t) override {
    return std::make_unique<TimedLink>(kvr::MakeSimulatorLink(scanner_));
  }

 private:
  std::shared_ptr<kvrsim::VirtualScanner> scanner_;
};

// Sleeps of the host thread of at least 50 ms, counted through the clock
// seam (which otherwise is the system's).
std::thread::id g_host;
int g_hostSleeps = 0;
void CountingSleep(uint32_t ms) {
  if (ms >= 50 && std::this_thread::get_id() == g_host) ++g_hostSleeps;
  kvr::platform::SystemSleepMs(ms);
}
constexpr kvr::platform::ClockSeam kCountingClock{kvr::platform::SystemNowMs, CountingSleep,
                                                  kvr::platform::SystemBusyPause50us};

// Grey 8-bit 600 dpi: 134 lines a block, about 0.37 s of device time each.
constexpr int32_t kPerBlock = 134;
constexpr int32_t kBlocks = 3;
constexpr int32_t kWidth = 64;
// Far above a wake-up under load, far below the waits of a fixed sleep.
constexpr double kPromptMs = 250.0;

int g_cancelAtCall = -1;
int g_calls = 0;
int32_t KVRSCAN_CALL CancelAtCall(uint32_t, uint16_t) {
  return g_calls++ == g_cancelAtCall ? 0 : 1;
}

class HandOffTest : public kvrtest::SimulatorTest {
 protected:
  kvrsim::Options MakeOptions() override {
    kvrsim::Options options = kvrtest::ScannerOptions();
    options.realTime = true;
    options.noise = false;
    options.logCapacity = 0;
    return options;
  }
  void SetUp() override {
    SimulatorTest::SetUp();
    backend_ = std::make_unique<TimedBackend>(scanner);
    kvr::SetBackendForTests(backend_.get());
    g_host = std::this_thread::get_id();
    g_hostSleeps = 0;
    g_calls = 0;
    ASSERT_EQ(SetParameter(1, 600, 0, 0, kWidth, kPerBlock * kBlocks), 1);
  }
  void TearDown() override {
    kvr::platform::SetClockSeam(nullptr);
    kvr::SetBackendForTests(nullptr);
    SimulatorTest::TearDown();
  }
  // Ends of the writer thread's bulk reads (one a block), in order.
  static std::vector<Clock::time_point> WriterReads() {
    std::lock_guard<std::mutex> hold(g_timesLock);
    std::vector<Clock::time_point> ends;
    for (const TransferTime& t : g_times)
      if (t.bulkRead && t.thread != g_host) ends.push_back(t.end);
    return ends;
  }
  static void ForgetTransfers() {
    std::lock_guard<std::mutex> hold(g_timesLock);
    g_times.clear();
  }
  std::unique_ptr<TimedBackend> backend_;
};

TEST_F(HandOffTest, ACachedBlockReachesTheWaitingReaderAtOnce) {
  ASSERT_EQ(StartScan(nullptr), 1);
  ForgetTransfers();
  kvr::platform::SetClockSeam(&kCountingClock);
  std::vector<uint8_t> image(static_cast<size_t>(kPerBlock) * kWidth);
  std::vector<Clock::time_point> calls, returns;
  for (int block = 0; block < kBlocks; ++block) {
    int32_t got = 0;
    calls.push_back(Clock::now());
    ASSERT_EQ(ReadScanData(image.data(), kPerBlock, &got, 0), 1);
    returns.push_back(Clock::now());
    EXPECT_EQ(got, kPerBlock);
  }
  EXPECT_EQ(StopScan(), 1);
  const std::vector<Clock::time_point> reads = WriterReads();
  ASSERT_EQ(reads.size(), static_cast<size_t>(kBlocks));
  int waited = 0;
  for (int block = 0; block < kBlocks; ++block) {
    SCOPED_TRACE(block);
    // The reader asked before the writer had the block: it waited for it.
    if (calls[block] >= reads[block]) continue;
    ++waited;
    EXPECT_LT(MsBetween(reads[block], returns[block]), kPromptMs);
  }
  EXPECT_GE(waited, 1) << "no call waited for its block";
  EXPECT_EQ(g_hostSleeps, 0) << "the reader slept instead of waiting for the writer";
}

TEST_F(HandOffTest, StopScanGoesOnWhenTheWriterEnds) {
  // Cancelled at the start of the second call, well into the writer's read
  // of the second block: the writer ends once it has read that block.
  g_cancelAtCall = 2;
  ASSERT_EQ(StartScan(CancelAtCall), 1);
  std::vector<uint8_t> image(static_cast<size_t>(kPerBlock) * kWidth);
  int32_t got = 0;
  ASSERT_EQ(ReadScanData(image.data(), kPerBlock, &got, 0), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ForgetTransfers();
  kvr::platform::SetClockSeam(&kCountingClock);
  ASSERT_EQ(ReadScanData(image.data(), kPerBlock, &got, 0), 1);
  const Clock::time_point stop = Clock::now();
  EXPECT_EQ(StopScan(), 1);
  g_cancelAtCall = -1;

  std::lock_guard<std::mutex> hold(g_timesLock);
  Clock::time_point writerEnd = stop;
  Clock::time_point firstHostTransfer{};
  for (const TransferTime& t : g_times) {
    if (t.thread != g_host) {
      writerEnd = std::max(writerEnd, t.end);
    } else if (firstHostTransfer == Clock::time_point{}) {
      firstHostTransfer = t.end;
    }
  }
  ASSERT_NE(firstHostTransfer, Clock::time_point{}) << "StopScan ended no pass";
  EXPECT_GT(writerEnd, stop) << "the writer had ended before StopScan: nothing was waited for";
  EXPECT_LT(MsBetween(writerEnd, firstHostTransfer), kPromptMs);
  EXPECT_EQ(g_hostSleeps, 0) << "StopScan slept instead of waiting for the writer's end";
}

}  // namespace
