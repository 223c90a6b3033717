/*
 * Passes chunks of image rows from the reading thread to an encoding thread, with one mutex and
 * one condition variable guarding the lists and flags. A chunk leaves free_ through AcquireChunk,
 * enters queue_ through SubmitChunk and is put back by Run once its rows are written; ReleaseChunk
 * puts it back unwritten. Start must come first and Drain last. A failed write sets failed_, which
 * wakes a waiting AcquireChunk or Drain, and ends the thread.
 */
#include "BackgroundEncoder.h"

#include <new>
#include <system_error>

namespace kvrdoc {

BackgroundEncoder::~BackgroundEncoder() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

int BackgroundEncoder::Start() {
  try {
    for (size_t i = 0; i < kChunkCount; ++i) {
      storage_.emplace_back(new uint8_t[rowBytes_ * rowsPerChunk_]);
      free_.push_back(storage_.back().get());
    }
    thread_ = std::thread(&BackgroundEncoder::Run, this);
  } catch (const std::bad_alloc&) {
    return 0;
  } catch (const std::system_error&) {
    return 0;
  }
  return 1;
}

uint8_t* BackgroundEncoder::AcquireChunk() {
  std::unique_lock<std::mutex> hold(mutex_);
  changed_.wait(hold, [this] { return failed_ || !free_.empty(); });
  if (failed_) return nullptr;
  uint8_t* chunk = free_.back();
  free_.pop_back();
  return chunk;
}

void BackgroundEncoder::SubmitChunk(uint8_t* chunk, size_t rows) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    queue_.push_back({chunk, rows});
  }
  changed_.notify_all();
}

void BackgroundEncoder::ReleaseChunk(uint8_t* chunk) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    free_.push_back(chunk);
  }
  changed_.notify_all();
}

int BackgroundEncoder::Drain() {
  {
    std::unique_lock<std::mutex> hold(mutex_);
    // An empty queue would not be enough, since Run takes a job off it before writing the rows.
    // The free list fills up only if every acquired chunk has been submitted or released.
    changed_.wait(hold, [this] { return failed_ || free_.size() == kChunkCount; });
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> hold(mutex_);
  return failed_ ? 0 : 1;
}

void BackgroundEncoder::Run() {
  for (;;) {
    Job job{};
    {
      std::unique_lock<std::mutex> hold(mutex_);
      changed_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
      // With stopping_ set, jobs still queued are written before the thread ends; the destructor
      // clears the queue to skip them.
      if (queue_.empty()) return;
      job = queue_.front();
      queue_.pop_front();
    }
    bool written = true;
    for (size_t row = 0; row < job.rows && written; ++row) {
      written = writer_.WriteRow(job.chunk + row * rowBytes_) == 1;
    }
    {
      std::lock_guard<std::mutex> hold(mutex_);
      free_.push_back(job.chunk);
      if (!written) {
        failed_ = true;
        queue_.clear();
      }
    }
    changed_.notify_all();
    if (!written) return;
  }
}

}  // namespace kvrdoc
