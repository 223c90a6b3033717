#include "cache/WriterThread.h"

#include <algorithm>
#include <memory>
#include <new>

#include "cache/DataCache.h"
#include "cache/ScanSession.h"
#include "datapath/LineAcquisition.h"
#include "device/UsbScanDevice.h"
#include "platform/Clock.h"
#include "platform/Failure.h"

namespace kvr {

namespace {

constexpr int kAttemptsInARow = 11;
constexpr uint32_t kReadRetrySleepMs = 100;

// ReadLines, tried up to eleven times in a row with 100 ms between attempts.
// A read that failed after taking part of the block from the device is not
// tried again: those bytes are gone, and a new read would start mid-line
// and hand every later line on shifted. The scan ends there instead.
// A cancel ends the retries too: whoever cancelled (the callback, StopScan
// at unload) is not kept waiting through eleven failing reads.
bool ReadBlockWithRetries(ScanSession& session, uint8_t* buffer, int32_t lines) {
  for (int attempt = 1;; ++attempt) {
    if (ReadLines(session.device(), session.plan().imagePass, buffer, lines)) return true;
    if (PartialBulkReadBytes(session.device()) != 0) return false;
    if (attempt == kAttemptsInARow || session.CancelRequested()) return false;
    platform::SleepMs(kReadRetrySleepMs);
  }
}

// PutBlock, tried up to eleven times in a row without waiting.
bool PutBlockWithRetries(DataCache& cache, const uint8_t* buffer, uint32_t bytes) {
  for (int attempt = 1; attempt <= kAttemptsInARow; ++attempt)
    if (PutBlock(cache, buffer, bytes)) return true;
  return false;
}

void DrainPassIntoCache(ScanSession& session, uint8_t* buffer) {
  const ScanPlan& plan = session.plan();
  const PassFormat& format = plan.imagePass;
  const uint32_t linesPerBlock = plan.cache.linesPerBlock;
  if (linesPerBlock == 0) return;  // no geometry: nothing can be read
  // A block's lines as the pass sends them must fit the work buffer.
  if (uint64_t{format.lineBytes} * linesPerBlock > plan.cache.blockBytes) return;
  uint32_t remaining = plan.lineCount;
  StepRun step("cache writer");
  while (remaining != 0) {
    if (session.CancelRequested()) return;
    const uint32_t lines = std::min(linesPerBlock, remaining);
    if (!step(Step::ReadLines, [&] {
          return ReadBlockWithRetries(session, buffer, static_cast<int32_t>(lines));
        }))
      return;
    if (!step(Step::CacheBlock, [&] {
          return PutBlockWithRetries(session.cache, buffer, lines * format.lineBytes);
        }))
      return;
    session.NoteBlockCached();
    remaining -= lines;
  }
}

}  // namespace

void CacheWriterThread(void* argument) {
  auto& session = *static_cast<ScanSession*>(argument);
  {
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[session.plan().cache.blockBytes]);
    if (buffer) DrainPassIntoCache(session, buffer.get());
  }
  session.NoteWriterEnded();
}

}  // namespace kvr
