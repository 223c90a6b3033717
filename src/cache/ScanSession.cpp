/*
 * Counts cached blocks and records the writer's start and end under one mutex, so the host thread
 * can sleep on a condition until something changes. Each change is made under the lock and
 * signalled after its release, and waiters recheck the state in a loop, so spurious wakeups do no
 * harm.
 */
#include "cache/ScanSession.h"

#include <chrono>

#include "cache/WriterThread.h"
#include "platform/Failure.h"

namespace kvr {
namespace {
constexpr char kCacheFileName[] = "NQ4471wia.tmp";
}

int CacheCanBeCreated(uint32_t blockBytes) {
  DataCache probe;
  const int created = CreateCache(probe, blockBytes, kCacheFileName);
  DestroyCache(probe);
  return created;
}

ScanSession::~ScanSession() {
  // The writer uses the session to its end.
  RequestCancel();
  JoinWriter();
  DestroyCache(cache);
}

int ScanSession::StartReading() {
  StepRun step("ReadScanData");
  if (!step(Step::CreateCache,
            [&] { return CreateCache(cache, plan_.cache.blockBytes, kCacheFileName); }))
    return 0;
  {
    // Set before the thread exists, so WaitForWriterEnd cannot take a writer already running for
    // one never started.
    platform::MutexLock hold(mutex_);
    started_ = true;
  }
  const bool started = step(
      Step::StartWriter, [&] { return platform::StartThread(CacheWriterThread, this, &writer_); });
  // No thread will report the end, so it is recorded here; otherwise waiters would block forever.
  if (!started) NoteWriterEnded();
  return started ? 1 : 0;
}

void ScanSession::JoinWriter() {
  platform::JoinThread(writer_);
}

void ScanSession::LeaveWriter() {
  platform::LeaveThread(writer_);
}

bool ScanSession::WaitForWriterEnd(uint32_t limitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  platform::MutexLock hold(mutex_);
  while (started_ && !ended_) {
    if (changed_.wait_until(mutex_, deadline) == std::cv_status::timeout) return !started_ || ended_;
  }
  return true;
}

void ScanSession::NoteBlockCached() {
  {
    platform::MutexLock hold(mutex_);
    ++blocksCached_;
  }
  changed_.notify_all();
}

void ScanSession::NoteWriterEnded() {
  {
    platform::MutexLock hold(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

void ScanSession::RequestCancel() {
  {
    platform::MutexLock hold(mutex_);
    // Stored under the mutex so it cannot slip between a waiter's check and its sleep, which would
    // lose the wakeup.
    cancel_.store(true, std::memory_order_release);
  }
  changed_.notify_all();
}

uint64_t ScanSession::BlocksCached() const {
  platform::MutexLock hold(mutex_);
  return blocksCached_;
}

bool ScanSession::WaitForBlockOrEnd(uint64_t seen) {
  platform::MutexLock hold(mutex_);
  // With `seen` 4 and a fifth block cached since, the count is 5 and this returns without
  // sleeping.
  while (blocksCached_ == seen && !ended_ && !cancel_.load(std::memory_order_relaxed))
    changed_.wait(mutex_);
  return ended_;
}

bool ScanSession::WriterRunning() const {
  platform::MutexLock hold(mutex_);
  return started_ && !ended_;
}

bool ScanSession::WriterEnded() const {
  platform::MutexLock hold(mutex_);
  return ended_;
}

bool ScanSession::ReadingStarted() const {
  platform::MutexLock hold(mutex_);
  return started_;
}

}  // namespace kvr
