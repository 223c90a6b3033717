#include "cache/WriterThread.h"

#include <algorithm>
#include <memory>
#include <new>

#include "api/ScanSettings.h"
#include "cache/DataCache.h"
#include "datapath/LineAcquisition.h"
#include "device/UsbScanDevice.h"
#include "engine/ScanProgramming.h"
#include "platform/Clock.h"
#include "platform/Failure.h"

namespace kvr {

WriterThreadRecord WriterThread;

namespace {

constexpr int kAttemptsInARow = 11;
constexpr uint32_t kReadRetrySleepMs = 100;
constexpr uint32_t kEndPollMs = 100;

// ReadLines, tried up to eleven times in a row with 100 ms between attempts.
// A read that failed after taking part of the block from the device is not
// tried again: those bytes are gone, and a new read would start mid-line
// and hand every later line on shifted. The scan ends there instead.
bool ReadBlockWithRetries(uint8_t* buffer, int32_t lines) {
  for (int attempt = 1;; ++attempt) {
    if (ReadLines(buffer, lines)) return true;
    if (PartialBulkReadBytes() != 0) return false;
    if (attempt == kAttemptsInARow) return false;
    platform::SleepMs(kReadRetrySleepMs);
  }
}

// PutBlock, tried up to eleven times in a row without waiting.
bool PutBlockWithRetries(const uint8_t* buffer, uint32_t bytes) {
  for (int attempt = 1; attempt <= kAttemptsInARow; ++attempt)
    if (PutBlock(ScanCache, buffer, bytes)) return true;
  return false;
}

void DrainPassIntoCache(const ScanSettings& settings, uint8_t* buffer) {
  const uint32_t linesPerBlock = LinesPerBlock(settings);
  if (linesPerBlock == 0) return;  // no geometry: nothing can be read
  // A block's lines as the pass sends them must fit the work buffer.
  if (uint64_t{ScanRuntime.LineBytes} * linesPerBlock > kCacheBlockBytes) return;
  uint32_t remaining = settings.lineCount > 0 ? static_cast<uint32_t>(settings.lineCount) : 0;
  StepRun step("cache writer");
  while (remaining != 0) {
    if (settings.cancelRequested.load() != 0) return;
    const uint32_t lines = std::min(linesPerBlock, remaining);
    if (!step(Step::ReadLines,
              [&] { return ReadBlockWithRetries(buffer, static_cast<int32_t>(lines)); }))
      return;
    if (!step(Step::CacheBlock,
              [&] { return PutBlockWithRetries(buffer, lines * settings.rawLineBytes); }))
      return;
    remaining -= lines;
  }
}

}  // namespace

// Writer thread. Reads the scan's lineCount lines block by block into the
// cache until they are all read, the caller cancels, or eleven reads or
// eleven puts in a row fail. Clearing the running flag is its last act.
void CacheWriterThread(void* argument) {
  const auto& settings = *static_cast<const ScanSettings*>(argument);
  {
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kCacheBlockBytes]);
    if (buffer) DrainPassIntoCache(settings, buffer.get());
  }
  WriterThread.running.store(0, std::memory_order_release);
}

// Host thread.
int StartWriterThread(WriterThreadRecord& record, platform::ThreadBody body, void* argument) {
  record.running.store(1, std::memory_order_release);
  if (!platform::StartDetachedThread(body, argument)) {
    record.running.store(0, std::memory_order_release);
    return 0;
  }
  record.handle = 1;
  return 1;
}

// Host thread.
int WaitWriterThreadEnd(WriterThreadRecord& record) {
  while (record.running.load(std::memory_order_acquire) != 0) platform::SleepMs(kEndPollMs);
  record.running.store(0, std::memory_order_release);
  record.handle = -1;
  return 1;
}

}  // namespace kvr
