// Runs an image writer's encoding on a thread of its own, so that a chunk of
// rows is compressed while the next one is read from the scanner. The host
// reads straight into a chunk buffer it acquires and hands the filled chunk
// over; a fixed number of chunks exists, so memory stays bounded and rows
// reach the writer in the order they were read.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ImageWriter.h"

namespace kvrdoc {

class BackgroundEncoder {
 public:
  // Chunks in flight: one being filled, one being encoded, one spare.
  static constexpr size_t kChunkCount = 3;

  BackgroundEncoder(ImageWriter& writer, size_t rowBytes, size_t rowsPerChunk)
      : writer_(writer), rowBytes_(rowBytes), rowsPerChunk_(rowsPerChunk) {}
  BackgroundEncoder(const BackgroundEncoder&) = delete;
  BackgroundEncoder& operator=(const BackgroundEncoder&) = delete;
  ~BackgroundEncoder();  // stops the thread; rows not yet written are dropped

  // Allocates the chunks and starts the thread. 0 when memory or a thread
  // cannot be had.
  int Start();

  // A chunk of rowsPerChunk rows to fill, waiting while all are in use.
  // Null once the writer has failed (ErrorText of the writer says why).
  uint8_t* AcquireChunk();

  // Queues the first `rows` rows of an acquired chunk for writing.
  void SubmitChunk(uint8_t* chunk, size_t rows);

  // Returns an acquired chunk unused.
  void ReleaseChunk(uint8_t* chunk);

  // Waits until every queued row has been written and stops the thread.
  // 1 when all rows were written; 0 when the writer failed.
  int Drain();

 private:
  struct Job {
    uint8_t* chunk;
    size_t rows;
  };

  void Run();

  ImageWriter& writer_;
  size_t rowBytes_;
  size_t rowsPerChunk_;
  std::vector<std::unique_ptr<uint8_t[]>> storage_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint8_t*> free_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  bool failed_ = false;
  std::thread thread_;
};

}  // namespace kvrdoc
