// A whole scan through the public exports that records what every export
// returned and how long it took on the library's clock, for tests that
// break the device under it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvrtest {

struct ExportCall {
  std::string name;          // "StartScan", "ReadScanData", ...
  int32_t result = 0;
  int32_t asked = 0;         // ReadScanData: lines asked
  int32_t counted = 0;       // ReadScanData: *lineCountOut
  uint64_t clockMs = 0;      // time on the library's clock spent in the call
  uint64_t hostSleptMs = 0;  // of which the calling thread slept (waiting for the writer)
  // Time the call took apart from the caller's own sleeps: the library's
  // work on both threads, and every transfer and status wait it ran out.
  uint64_t WorkingMs() const { return clockMs - hostSleptMs; }
};

// Replaces the library's clock while alive, like ScopedFakeClock (every
// read advances it 1 ms, sleeps advance it by their length, nothing really
// waits), and keeps apart the sleeps of the thread that created it: a
// delivery waiting for the writer sleeps in 1 000 ms steps for as long as
// the writer works, which says nothing about the limits of the scan.
class ScopedSplitClock {
 public:
  ScopedSplitClock();
  ~ScopedSplitClock();
  ScopedSplitClock(const ScopedSplitClock&) = delete;
  ScopedSplitClock& operator=(const ScopedSplitClock&) = delete;
  static uint64_t NowMs();
  static uint64_t HostSleptMs();
};

struct TracedScanRequest {
  int32_t mode = 1;
  int32_t resolution = 200;
  int32_t width = 32;
  int32_t lines = 8;
  int32_t linesPerCall = 0;  // 0: one block per call
};

struct TracedScan {
  std::vector<ExportCall> calls;
  int32_t bytesPerLine = 0;
  int32_t linesDelivered = 0;
  std::vector<uint8_t> image;  // the lines delivered, back to back
  // Every export returned 1 and every line arrived.
  bool Succeeded() const;
  // A one-line account of the calls, for failure messages.
  std::string Describe() const;
};

// SetParameter, GetParameter, StartScan, ReadScanData until every line is
// delivered or a call returns 0, StopScan. Lines are counted as delivered
// only from calls that returned 1 or from the truthful count of a call that
// returned 0.
TracedScan RunTracedScan(const TracedScanRequest& request);

}  // namespace kvrtest
