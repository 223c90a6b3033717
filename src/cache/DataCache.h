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

struct DataCache {
  std::FILE* file = nullptr;
  uint64_t fileEnd = 0;  // 64-bit: a backlog beyond 2 GiB stays on disk
  uint32_t blockSize = 0;
  char path[260] = {};
  BlockList queue;      // guarded by lock
  BlockList freeSlots;  // guarded by lock
  std::mutex lock;
};

// The cache of the current scan.
extern DataCache ScanCache;

int CreateCache(DataCache& cache, uint32_t blockSize, const char* fileName);
int PutBlock(DataCache& cache, const void* data, uint32_t length);
int TakeBlock(DataCache& cache, void* destination, uint32_t length);
int DestroyCache(DataCache& cache);

}  // namespace kvr
