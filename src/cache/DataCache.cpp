#include "cache/DataCache.h"

#include <cstring>
#include <new>

#include <atomic>

#include "platform/Log.h"
#include "platform/PrivateFile.h"
#include "platform/TempDirectory.h"

namespace kvr {

namespace {

constexpr std::align_val_t kBufferAlignment{4096};

// The directory name made for the cache file when its name is held by
// someone else.
constexpr char kPrivateDirectoryPrefix[] = "kvrscan-";

std::atomic<uint32_t> g_putsToFail{0};

// False once the file is shorter than what was written to it: someone cut
// it, and bytes read from it now would be zeros or past its end (lock held).
bool FileIntact(DataCache& cache) KVR_REQUIRES(cache.lock) {
  if (cache.truncated) return false;
  uint64_t size = 0;
  if (!platform::FileSize(cache.file, &size)) return true;  // no size to check against
  if (size < cache.bytesWritten) cache.truncated = true;
  return !cache.truncated;
}

// Host thread, while no writer runs (from CreateCache and DestroyCache).
bool CacheIsLive(const DataCache& cache) KVR_NO_THREAD_SAFETY_ANALYSIS {
  if (cache.queue.initialised || cache.freeSlots.initialised || cache.file != nullptr ||
      cache.reader.buffer != nullptr)
    return true;
  for (const platform::FileView& view : cache.reader.views)
    if (view.data != nullptr) return true;
  return false;
}

// Writes the whole block at `offset`; false on a positioning or write error.
bool WriteSlot(DataCache& cache, uint64_t offset, const uint8_t* data, uint32_t length) {
  if (cache.file == nullptr || !platform::SeekFile(cache.file, offset)) return false;
  std::clearerr(cache.file);
  uint32_t written = 0;
  while (written < length) {
    const size_t step = std::fwrite(data + written, 1, length - written, cache.file);
    written += static_cast<uint32_t>(step);
    if (step == 0 || std::ferror(cache.file)) return written == length;
  }
  return true;
}

// Reads a whole slot; false on a positioning error, a read error or an early end of file.
bool ReadSlot(DataCache& cache, uint64_t offset, uint8_t* destination, uint32_t length) {
  if (cache.file == nullptr || !platform::SeekFile(cache.file, offset)) return false;
  std::clearerr(cache.file);
  uint32_t read = 0;
  while (read < length) {
    const size_t step = std::fread(destination + read, 1, length - read, cache.file);
    read += static_cast<uint32_t>(step);
    if (step == 0 || std::ferror(cache.file) || std::feof(cache.file)) return read == length;
  }
  return true;
}

// Stores the block in a file slot: the oldest freed slot, else a new one at
// fileEnd. The slot is claimed (removed from freeSlots, fileEnd advanced)
// only once the block is written and queued. Returns 1 queued, 0 append
// failed after a good write, -1 file write failed.
int PutInFileSlot(DataCache& cache, const uint8_t* data, uint32_t length)
    KVR_REQUIRES(cache.lock) {
  BlockNode* freeSlot = ListHead(cache.freeSlots);
  BlockDescriptor descriptor;
  if (freeSlot != nullptr) {
    if (!CopyPayload(freeSlot, &descriptor, sizeof(descriptor))) return -1;
  } else {
    descriptor.offset = cache.fileEnd;
  }
  descriptor.inFile = 1;
  descriptor.length = length;
  descriptor.data = nullptr;
  descriptor.heapLength = 0;
  if (!WriteSlot(cache, descriptor.offset, data, length)) return -1;
  if (descriptor.offset + length > cache.bytesWritten)
    cache.bytesWritten = descriptor.offset + length;
  if (!AppendToList(cache.queue, descriptor)) return 0;
  if (freeSlot != nullptr)
    RemoveFromList(cache.freeSlots, freeSlot);
  else
    cache.fileEnd += cache.blockSize;
  return 1;
}

void FreeHeapCopy(BlockNode* node) {
  if (node->payload != nullptr && !node->payload->inFile) {
    delete[] node->payload->data;
    node->payload->data = nullptr;
  }
}

uint32_t StoredLength(const BlockDescriptor& descriptor) {
  return descriptor.inFile ? descriptor.length : descriptor.heapLength;
}

// Removes the head block from the queue (lock held): a file slot joins
// freeSlots, a heap copy is freed. The reader starts afresh on the next.
int RemoveHead(DataCache& cache, BlockNode* head, const BlockDescriptor& descriptor)
    KVR_REQUIRES(cache.lock) {
  if (descriptor.inFile) {
    if (!AppendToList(cache.freeSlots, descriptor)) return 0;
  } else {
    delete[] descriptor.data;
    head->payload->data = nullptr;
  }
  cache.reader.delivered = 0;
  cache.reader.bufferHoldsHead = false;
  return RemoveFromList(cache.queue, head);
}

// The view of the slot at `offset`, mapped on first use; the least recently
// used view makes room. Null when no view can be had.
const platform::FileView* SlotView(DataCache& cache, uint64_t offset) {
  HeadReader& reader = cache.reader;
  uint32_t chosen = 0;
  for (uint32_t i = 0; i < HeadReader::kSlotViews; ++i) {
    if (reader.views[i].data != nullptr && reader.views[i].offset == offset) {
      reader.lastUse[i] = ++reader.uses;
      return &reader.views[i];
    }
    if (reader.lastUse[i] < reader.lastUse[chosen]) chosen = i;
  }
  platform::UnmapFileView(&reader.views[chosen]);
  reader.lastUse[chosen] = 0;
  if (!platform::MapFileView(cache.file, offset, cache.blockSize, &reader.views[chosen]))
    return nullptr;
  reader.lastUse[chosen] = ++reader.uses;
  return &reader.views[chosen];
}

// A view of the slot when the reader has had a block from it before: a
// reader that keeps pace reuses a few slots, whose views then cost no read
// and no copy. A slot met for the first time (a backlog read late) is read
// into the aligned buffer instead: one read costs less than mapping a fresh
// slot page by page and unmapping it again.
const platform::FileView* ReusedSlotView(DataCache& cache, uint64_t offset) {
  HeadReader& reader = cache.reader;
  if (offset >= reader.slotsSeenEnd) {
    reader.slotsSeenEnd = offset + cache.blockSize;
    return nullptr;
  }
  return SlotView(cache, offset);
}

void ReleaseReader(HeadReader& reader) {
  for (platform::FileView& view : reader.views) platform::UnmapFileView(&view);
  ::operator delete[](reader.buffer, kBufferAlignment);
  reader = HeadReader{};
}

// `directory` (ending in a separator) followed by `name` into `path`;
// false when it does not fit.
bool JoinPath(const char* directory, const char* name, char* path, size_t size) {
  const size_t directoryLength = std::strlen(directory);
  const size_t nameLength = std::strlen(name);
  if (directoryLength + nameLength + 1 > size) {
    path[0] = '\0';
    return false;
  }
  std::memcpy(path, directory, directoryLength);
  std::memcpy(path + directoryLength, name, nameLength + 1);
  return true;
}

}  // namespace

// No writer runs yet: the lists are set up without the lock.
int CreateCache(DataCache& cache, uint32_t blockSize, const char* fileName)
    KVR_NO_THREAD_SAFETY_ANALYSIS {
  // A cache left from an earlier scan goes first, with its file.
  if (CacheIsLive(cache)) DestroyCache(cache);
  cache.blockSize = blockSize;
  cache.file = nullptr;
  cache.fileEnd = 0;
  cache.path[0] = '\0';
  InitialiseList(cache.queue);
  InitialiseList(cache.freeSlots);
  cache.privateDirectory[0] = '\0';
  cache.truncated = false;
  cache.bytesWritten = 0;
  cache.creatorProcess = platform::CurrentProcessId();
  if (fileName == nullptr) return 0;

  char directory[sizeof(cache.path)];
  if (platform::GetTempDirectory(directory, sizeof(directory)) == 0) return 0;
  if (!JoinPath(directory, fileName, cache.path, sizeof(cache.path))) return 0;

  cache.file = platform::CreatePrivateFile(cache.path);
  if (cache.file == nullptr && platform::PathHeldByOthers(cache.path)) {
    // Another user's file (or a link, or a directory) holds the name: it is
    // left alone, and the file goes into a directory of our own.
    char held[sizeof(cache.path)];
    std::memcpy(held, cache.path, sizeof(held));
    cache.path[0] = '\0';
    if (!platform::CreatePrivateDirectory(directory, kPrivateDirectoryPrefix,
                                          cache.privateDirectory,
                                          sizeof(cache.privateDirectory)))
      return 0;
    if (JoinPath(cache.privateDirectory, fileName, cache.path, sizeof(cache.path)))
      cache.file = platform::CreatePrivateFile(cache.path);
    if (cache.file == nullptr) {
      platform::RemovePrivateDirectory(cache.privateDirectory);
      cache.privateDirectory[0] = '\0';
      cache.path[0] = '\0';
      return 0;
    }
    platform::Log(platform::LogLevel::Failures,
                  "cache file: %s is held by another user or is no file of ours; using %s", held,
                  cache.path);
  }
  if (cache.file == nullptr) return 0;
  // Blocks move in one transfer each; unbuffered, a write error shows in the
  // put that caused it instead of at a later flush.
  std::setvbuf(cache.file, nullptr, _IONBF, 0);
  return 1;
}

int PutBlock(DataCache& cache, const void* data, uint32_t length) {
  if (length > cache.blockSize) return 1;
  if (data == nullptr && length != 0) return 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  platform::MutexLock guard(cache.lock);
  if (!cache.queue.initialised) return 0;
  for (uint32_t left = g_putsToFail.load(); left != 0;)
    if (g_putsToFail.compare_exchange_weak(left, left - 1)) return 0;
  // Blocks written after a cut would sit behind bytes the file lost.
  if (cache.file != nullptr && !FileIntact(cache)) return 0;

  const int inFile = PutInFileSlot(cache, bytes, length);
  if (inFile >= 0) return inFile;

  // The file did not take the block: hold it in memory, in the same queue.
  auto* copy = new (std::nothrow) uint8_t[length == 0 ? 1 : length];
  if (copy == nullptr) return 0;
  if (length != 0) std::memcpy(copy, bytes, length);
  BlockDescriptor descriptor;
  descriptor.inFile = 0;
  descriptor.data = copy;
  descriptor.heapLength = length;
  if (!AppendToList(cache.queue, descriptor)) {
    delete[] copy;
    return 0;
  }
  return 1;
}

int TakeBlock(DataCache& cache, void* destination, uint32_t length, uint32_t* storedLength) {
  auto* out = static_cast<uint8_t*>(destination);
  platform::MutexLock guard(cache.lock);
  BlockNode* head = ListHead(cache.queue);
  if (head == nullptr || out == nullptr) return 0;
  BlockDescriptor descriptor;
  if (!CopyPayload(head, &descriptor, sizeof(descriptor))) return 0;
  if (length > cache.blockSize) return 1;

  if (descriptor.inFile) {
    if (!ReadSlot(cache, descriptor.offset, out, descriptor.length)) return 0;
  } else {
    if (descriptor.data == nullptr) return 0;
    std::memcpy(out, descriptor.data, descriptor.heapLength);
  }
  if (storedLength != nullptr) *storedLength = StoredLength(descriptor);
  return RemoveHead(cache, head, descriptor);
}

int PeekHeadBlock(DataCache& cache, const uint8_t** bytes, uint32_t* length) {
  BlockDescriptor descriptor;
  {
    platform::MutexLock guard(cache.lock);
    BlockNode* head = ListHead(cache.queue);
    if (head == nullptr || !CopyPayload(head, &descriptor, sizeof(descriptor))) return 0;
    // A file slot is read only while the file still holds every byte
    // written to it: a view past its end would fault, a hole reads zeros.
    if (descriptor.inFile && !FileIntact(cache)) return -1;
  }
  // The head block is the host's alone: the writer only appends at the
  // tail and writes slots that are free, which this one is not until it
  // has been consumed.
  HeadReader& reader = cache.reader;
  const uint32_t stored = StoredLength(descriptor);
  const uint32_t done = reader.delivered < stored ? reader.delivered : stored;
  const uint8_t* block = nullptr;
  if (!descriptor.inFile) {
    if (descriptor.data == nullptr && stored != 0) return 0;
    block = descriptor.data;
  } else if (stored == 0) {
    block = nullptr;
  } else if (const platform::FileView* view = ReusedSlotView(cache, descriptor.offset)) {
    block = view->data;
  } else {
    if (reader.buffer == nullptr) {
      reader.buffer = new (kBufferAlignment, std::nothrow) uint8_t[cache.blockSize];
      if (reader.buffer == nullptr) return 0;
    }
    if (!reader.bufferHoldsHead) {
      // The file position is shared with the writer's puts.
      platform::MutexLock guard(cache.lock);
      if (!ReadSlot(cache, descriptor.offset, reader.buffer, descriptor.length)) return 0;
      reader.bufferHoldsHead = true;
    }
    block = reader.buffer;
  }
  *bytes = block == nullptr ? nullptr : block + done;
  *length = stored - done;
  return 1;
}

int ConsumeHeadBlock(DataCache& cache, uint32_t length, uint32_t unitBytes) {
  platform::MutexLock guard(cache.lock);
  BlockNode* head = ListHead(cache.queue);
  BlockDescriptor descriptor;
  if (head == nullptr || !CopyPayload(head, &descriptor, sizeof(descriptor))) return 0;
  const uint32_t stored = StoredLength(descriptor);
  HeadReader& reader = cache.reader;
  reader.delivered = length < stored - reader.delivered ? reader.delivered + length : stored;
  if (stored - reader.delivered >= unitBytes && stored != reader.delivered) return 1;
  return RemoveHead(cache, head, descriptor);
}

// The writer has been joined: the lists are cleared without the lock.
int DestroyCache(DataCache& cache) KVR_NO_THREAD_SAFETY_ANALYSIS {
  if (!CacheIsLive(cache)) return 1;
  int result = 1;
  if (!ClearList(cache.queue, FreeHeapCopy)) result = 0;
  if (!ClearList(cache.freeSlots, nullptr)) result = 0;
  ReleaseReader(cache.reader);
  if (cache.file != nullptr) {
    std::fclose(cache.file);
    cache.file = nullptr;
    cache.fileEnd = 0;
    // A forked child that ends leaves the name to the process that made it.
    if (cache.creatorProcess == platform::CurrentProcessId()) {
      std::remove(cache.path);
      platform::RemovePrivateDirectory(cache.privateDirectory);
    }
    cache.privateDirectory[0] = '\0';
  }
  return result;
}

void FailNextPutsForTests(uint32_t count) { g_putsToFail.store(count); }

}  // namespace kvr
