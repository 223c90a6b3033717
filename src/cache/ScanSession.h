// One scan from a successful StartScan to its StopScan: the line cache with
// the block delivery holds, the cache writer thread, the cancel flag and the
// hand-off between the two threads. The writer signals when it has cached a
// block and when it ends; a cancel signals too; the host thread waits on
// those events instead of sleeping.
#pragma once

#include <atomic>
#include <cstdint>

#include <KVRScanSDK.h>

#include "cache/DataCache.h"
#include "device/Device.h"
#include "engine/ScanPlan.h"
#include "platform/Mutex.h"
#include "platform/Thread.h"

namespace kvr {

// Host thread, before a scan moves the carriage: 1 when the scan's cache
// file, of blocks of `blockBytes`, can be created where the first
// ReadScanData will create it (the file is made and removed again).
int CacheCanBeCreated(uint32_t blockBytes);

class ScanSession {
 public:
  // `device`: the scanner the pass runs on, which the writer reads from
  // (it outlives the session); `plan`: the scan's plan, whose image pass
  // the device has been programmed with; `callback`: the caller's progress
  // function (may be null).
  ScanSession(Device& device, const ScanPlan& plan, ProgressCallback callback)
      : device_(device), plan_(plan), callback_(callback) {}
  ~ScanSession();
  ScanSession(const ScanSession&) = delete;
  ScanSession& operator=(const ScanSession&) = delete;

  Device& device() const { return device_; }
  const ScanPlan& plan() const { return plan_; }
  ProgressCallback progressCallback() const { return callback_; }
  DataCache cache;  // with the block delivery holds

  // Host thread, at the first ReadScanData: creates the cache and starts the
  // writer. 0 when either fails (logged with its step).
  int StartReading();
  bool ReadingStarted() const;
  // Host thread: waits until the writer has ended and joins it. At once when
  // none was started.
  void JoinWriter();
  // Library detach where threads cannot be waited for, once the writer has
  // ended: lets go of its thread without waiting for the thread to leave.
  void LeaveWriter();
  // Host thread: waits up to `limitMs` (wall time) for the writer to end;
  // true when it has ended (or never started).
  bool WaitForWriterEnd(uint32_t limitMs);

  // Writer thread: a block went into the cache / the writer's last act.
  void NoteBlockCached();
  void NoteWriterEnded();
  // Host thread (the progress callback's answer): the writer stops after
  // its current block; wakes every waiter.
  void RequestCancel();
  bool CancelRequested() const { return cancel_.load(std::memory_order_acquire); }
  // Host thread: true while delivery runs the caller's progress callback;
  // the exports that would end or change the scan are refused meanwhile.
  bool InProgressCallback() const { return inCallback_.load(std::memory_order_acquire); }
  void NoteProgressCallback(bool running) {
    inCallback_.store(running, std::memory_order_release);
  }

  // Blocks cached so far (host thread reads it before it takes).
  uint64_t BlocksCached() const;
  // Host thread: waits until a block has been cached after `seen` blocks, or
  // the writer has ended, or a cancel came. True when the writer has ended.
  bool WaitForBlockOrEnd(uint64_t seen);
  bool WriterRunning() const;
  bool WriterEnded() const;

 private:
  Device& device_;
  const ScanPlan plan_;
  const ProgressCallback callback_;
  platform::ThreadHandle writer_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> inCallback_{false};
  mutable platform::Mutex mutex_;
  platform::Condition changed_;
  uint64_t blocksCached_ KVR_GUARDED_BY(mutex_) = 0;
  bool started_ KVR_GUARDED_BY(mutex_) = false;
  bool ended_ KVR_GUARDED_BY(mutex_) = false;
};

}  // namespace kvr
