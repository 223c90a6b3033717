#include "cache/WriterThread.h"

namespace kvr {

WriterThreadRecord WriterThread;

void CacheWriterThread(void*) {}
int StartWriterThread(WriterThreadRecord&, platform::ThreadBody, void*) { return 0; }
int WaitWriterThreadEnd(WriterThreadRecord&) { return 1; }

}  // namespace kvr
