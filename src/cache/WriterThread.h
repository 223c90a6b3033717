// The cache writer thread: drains the running pass into the data cache in
// blocks of up to 1 MiB, whatever pace the caller reads at.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Thread.h"

namespace kvr {

struct WriterThreadRecord {
  int32_t handle = -1;                // set when started, -1 once seen ended
  std::atomic<int32_t> running{0};    // 1 while the thread runs
};
extern WriterThreadRecord WriterThread;

// Thread body (writer thread); argument: the ScanSettings record.
void CacheWriterThread(void* settings);
// Host thread.
int StartWriterThread(WriterThreadRecord& record, platform::ThreadBody body, void* argument);
// Host thread: polls every 100 ms until the thread has ended by itself.
int WaitWriterThreadEnd(WriterThreadRecord& record);

}  // namespace kvr
