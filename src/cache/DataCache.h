// A first-in, first-out queue of image blocks between the writer thread and
// delivery, stored in fixed-size slots of a temporary file; a block whose
// file write fails is kept as a heap copy in the same queue. Read slots are
// reused, oldest freed first.
#pragma once

#include <cstdint>
#include <cstdio>


#include "cache/BlockList.h"
#include "platform/FileView.h"
#include "platform/Mutex.h"

namespace kvr {

// How delivery reads the head block in place (host thread only): from a
// slot it has read before (a reader keeping pace reuses a few) through a
// view of the slot, kept for the slot's later blocks, so a block costs no
// read and no copy before the reorder; from a slot met for the first time
// (a backlog read late), or where the system offers no view, by one read
// into an aligned buffer. A call for fewer lines than a block hands out
// part of it; the rest stays at the head.
struct HeadReader {
  static constexpr uint32_t kSlotViews = 4;
  uint32_t delivered = 0;  // bytes of the head block handed out already
  platform::FileView views[kSlotViews];  // each maps one whole slot
  uint64_t lastUse[kSlotViews] = {};
  uint64_t uses = 0;
  uint64_t slotsSeenEnd = 0;     // end of the furthest slot delivered from
  uint8_t* buffer = nullptr;     // blockSize bytes, page aligned, once needed
  bool bufferHoldsHead = false;  // buffer holds the head block
};

struct DataCache {
  std::FILE* file = nullptr;
  uint64_t fileEnd = 0;  // 64-bit: a backlog beyond 2 GiB stays on disk
  uint32_t blockSize = 0;
  char path[260] = {};
  // The directory of our own the file went into because someone else holds
  // its name in the temporary directory; empty when it lies there itself.
  char privateDirectory[260] = {};
  uint64_t creatorProcess = 0;  // only this process removes the file
  // The file's bytes can no longer be trusted: it became shorter than what
  // was written to it (truncated from outside). Every later put and read
  // fails.
  platform::Mutex lock;
  bool truncated KVR_GUARDED_BY(lock) = false;
  uint64_t bytesWritten KVR_GUARDED_BY(lock) = 0;  // end of the furthest slot write
  BlockList queue KVR_GUARDED_BY(lock);
  BlockList freeSlots KVR_GUARDED_BY(lock);
  HeadReader reader;    // host thread only
};

// Host thread, before the writer starts. 0 when the temporary directory
// cannot be had, the path does not fit `path`, or the file cannot be
// created (see platform::CreatePrivateFile). When something that is not a
// file of ours holds the name (another user's file, a link, a directory),
// the file is made in a new directory of our own instead, and the log says
// so; what holds the name is never opened or followed.
int CreateCache(DataCache& cache, uint32_t blockSize, const char* fileName);
// Writer thread. A block longer than blockSize is ignored (result 1).
int PutBlock(DataCache& cache, const void* data, uint32_t length);
// Host thread. Copies the head block whole to `destination` (room for
// blockSize bytes); `length` need only not exceed blockSize. When
// storedLength is given it receives the bytes the block held.
int TakeBlock(DataCache& cache, void* destination, uint32_t length,
              uint32_t* storedLength = nullptr);
// Host thread. The head block's bytes not yet handed out, in place:
// *bytes points at them (a view of the file slot, the heap copy, or the
// aligned buffer they were read into) until the next ConsumeHeadBlock.
// 0 when the queue is empty or the block cannot be read (it stays at the
// head and a later call tries again); -1 when the file was truncated under
// the cache (no later read can succeed).
int PeekHeadBlock(DataCache& cache, const uint8_t** bytes, uint32_t* length);
// Host thread. Marks `length` more bytes of the head block as handed out;
// once fewer than `unitBytes` are left the block leaves the queue (its
// slot is free again, its heap copy freed). 0 when the queue is empty.
int ConsumeHeadBlock(DataCache& cache, uint32_t length, uint32_t unitBytes);
// Host thread, after the writer has ended. A cache that was never created,
// or is already destroyed, is left as it is (result 1). Only the process
// that created the file removes it: a forked child leaves it to its parent.
int DestroyCache(DataCache& cache);

// Tests: the next `count` PutBlock calls fail (return 0, nothing stored), as
// a put does whose block can be held neither in the file nor in memory.
void FailNextPutsForTests(uint32_t count);

}  // namespace kvr
