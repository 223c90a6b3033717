// A first-in, first-out queue of image blocks between the writer thread and
// delivery, stored in fixed-size slots of a temporary file; a block whose
// file write fails is kept as a heap copy in the same queue. Read slots are
// reused, oldest freed first.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "cache/BlockList.h"

namespace kvr {

// Bytes of a taken block that delivery has not handed out yet (host thread
// only): delivery takes whole blocks but may be asked for fewer lines, and
// keeps the rest here for its next call. Freed with the cache.
struct HeldBlock {
  uint8_t* data = nullptr;  // blockSize bytes once delivery has needed them
  uint32_t offset = 0;      // first byte not yet delivered
  uint32_t length = 0;      // bytes not yet delivered
};

struct DataCache {
  std::FILE* file = nullptr;
  uint64_t fileEnd = 0;  // 64-bit: a backlog beyond 2 GiB stays on disk
  uint32_t blockSize = 0;
  char path[260] = {};
  BlockList queue;      // guarded by lock
  BlockList freeSlots;  // guarded by lock
  std::mutex lock;
  HeldBlock held;       // host thread only
};

// The cache of the current scan.
extern DataCache ScanCache;

// Host thread, before the writer starts. 0 when the temporary directory
// cannot be had, the path does not fit `path`, or the file cannot be
// created (see platform::CreatePrivateFile).
int CreateCache(DataCache& cache, uint32_t blockSize, const char* fileName);
// Writer thread. A block longer than blockSize is ignored (result 1).
int PutBlock(DataCache& cache, const void* data, uint32_t length);
// Host thread. Copies the head block whole to `destination` (room for
// blockSize bytes); `length` need only not exceed blockSize. When
// storedLength is given it receives the bytes the block held.
int TakeBlock(DataCache& cache, void* destination, uint32_t length,
              uint32_t* storedLength = nullptr);
// Host thread, after the writer has ended. A cache that was never created,
// or is already destroyed, is left as it is (result 1).
int DestroyCache(DataCache& cache);

}  // namespace kvr
