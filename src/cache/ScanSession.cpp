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
    std::lock_guard<std::mutex> hold(mutex_);
    started_ = true;
  }
  const bool started = step(
      Step::StartWriter, [&] { return platform::StartThread(CacheWriterThread, this, &writer_); });
  if (!started) NoteWriterEnded();
  return started ? 1 : 0;
}

void ScanSession::JoinWriter() {
  platform::JoinThread(writer_);
}

bool ScanSession::WaitForWriterEnd(uint32_t limitMs) {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, std::chrono::milliseconds(limitMs),
                           [&] { return !started_ || ended_; });
}

void ScanSession::NoteBlockCached() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ++blocksCached_;
  }
  changed_.notify_all();
}

void ScanSession::NoteWriterEnded() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

void ScanSession::RequestCancel() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    cancel_.store(true, std::memory_order_release);
  }
  changed_.notify_all();
}

uint64_t ScanSession::BlocksCached() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return blocksCached_;
}

bool ScanSession::WaitForBlockOrEnd(uint64_t seen) {
  std::unique_lock<std::mutex> hold(mutex_);
  changed_.wait(hold, [&] {
    return blocksCached_ != seen || ended_ || cancel_.load(std::memory_order_relaxed);
  });
  return ended_;
}

bool ScanSession::WriterRunning() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return started_ && !ended_;
}

bool ScanSession::WriterEnded() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return ended_;
}

bool ScanSession::ReadingStarted() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return started_;
}

}  // namespace kvr
