/*
 * Runs one scan through the exports and records every call, on a clock that counts instead of
 * waiting. Timed wraps an export and stores how far the clock and the host thread's sleep total
 * moved during it. Both counters are atomic globals, since other threads may use the clock too,
 * and they are not reset between clocks, so only differences mean anything.
 */
#include "TracedScan.h"

#include <KVRScanSDK.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/Clock.h"

namespace kvrtest {
namespace {

std::atomic<uint64_t> g_nowMs{0};
std::atomic<uint64_t> g_hostSleptMs{0};
std::atomic<std::thread::id> g_hostThread{};

// fetch_add returns the old value, so the + 1 gives the reading after the advance: from 41 the
// caller gets 42, and no two reads return the same time.
uint64_t SplitNow() { return g_nowMs.fetch_add(1) + 1; }
void SplitSleep(uint32_t ms) {
  g_nowMs.fetch_add(ms);
  if (std::this_thread::get_id() == g_hostThread.load()) g_hostSleptMs.fetch_add(ms);
}
void SplitPause() {}

constexpr kvr::platform::ClockSeam kSplitClock{SplitNow, SplitSleep, SplitPause};

template <typename Call>
ExportCall Timed(const char* name, Call call) {
  ExportCall record;
  record.name = name;
  // With the split clock installed the closing read adds 1 ms itself, so an export that neither
  // reads the clock nor sleeps is recorded as 1 ms.
  const uint64_t startMs = kvr::platform::NowMs();
  const uint64_t sleptBeforeMs = g_hostSleptMs.load();
  record.result = call();
  record.clockMs = kvr::platform::NowMs() - startMs;
  record.hostSleptMs = g_hostSleptMs.load() - sleptBeforeMs;
  return record;
}

}  // namespace

ScopedSplitClock::ScopedSplitClock() {
  // The thread is noted before the clock goes in; the other way round, an early sleep of this
  // thread could be missed in the host's total.
  g_hostThread = std::this_thread::get_id();
  kvr::platform::SetClockSeam(&kSplitClock);
}

ScopedSplitClock::~ScopedSplitClock() {
  kvr::platform::SetClockSeam(nullptr);
  g_hostThread = std::thread::id{};
}

uint64_t ScopedSplitClock::NowMs() { return g_nowMs.load(); }
uint64_t ScopedSplitClock::HostSleptMs() { return g_hostSleptMs.load(); }

bool TracedScan::Succeeded() const {
  for (const ExportCall& call : calls)
    if (call.result != 1) return false;
  return !calls.empty() && bytesPerLine > 0 &&
         image.size() == static_cast<size_t>(linesDelivered) * static_cast<size_t>(bytesPerLine);
}

std::string TracedScan::Describe() const {
  std::string text;
  for (const ExportCall& call : calls) {
    text += call.name + "=" + std::to_string(call.result);
    if (call.name == "ReadScanData")
      text += "(" + std::to_string(call.counted) + "/" + std::to_string(call.asked) + ")";
    text += " [" + std::to_string(call.WorkingMs()) + " ms] ";
  }
  return text + "delivered " + std::to_string(linesDelivered);
}

TracedScan RunTracedScan(const TracedScanRequest& request) {
  TracedScan scan;
  scan.calls.push_back(Timed("SetParameter", [&] {
    return SetParameter(request.mode, request.resolution, 0, 0, request.width, request.lines);
  }));
  int32_t resolution = 0, width = 0, lines = 0, linesPerBlock = 0;
  scan.calls.push_back(Timed("GetParameter", [&] {
    return GetParameter(&resolution, &width, &scan.bytesPerLine, &lines, &linesPerBlock);
  }));
  if (scan.calls.back().result != 1) return scan;
  scan.calls.push_back(Timed("StartScan", [] { return StartScan(nullptr); }));
  if (scan.calls.back().result == 1) {
    const int32_t perCall = request.linesPerCall > 0 ? request.linesPerCall : linesPerBlock;
    std::vector<uint8_t> buffer(static_cast<size_t>(perCall) * static_cast<size_t>(scan.bytesPerLine));
    while (scan.linesDelivered < lines) {
      const int32_t ask = std::min(perCall, lines - scan.linesDelivered);
      // Starting at -1 keeps an export that never wrote its count visible in the record, while the
      // clamp below turns it into 0 lines.
      int32_t counted = -1;
      ExportCall call =
          Timed("ReadScanData", [&] { return ReadScanData(buffer.data(), ask, &counted, 0); });
      call.asked = ask;
      call.counted = counted;
      scan.calls.push_back(call);
      // A call that failed reports the lines it did deliver; trust only a
      // count that makes sense, the checks look at it separately.
      const int32_t got = std::clamp(counted, 0, ask);
      scan.image.insert(scan.image.end(), buffer.begin(),
                        buffer.begin() + static_cast<std::ptrdiff_t>(got) * scan.bytesPerLine);
      scan.linesDelivered += got;
      // The break comes after the copy, so lines that a failed call did deliver are kept in the
      // image.
      if (call.result != 1) break;
    }
  }
  // Also reached after a failed StartScan or ReadScanData; only a failed GetParameter returns
  // without it.
  scan.calls.push_back(Timed("StopScan", [] { return StopScan(); }));
  return scan;
}

}  // namespace kvrtest
