#include "cache/DataCache.h"

namespace kvr {

DataCache ScanCache;

int CreateCache(DataCache&, uint32_t, const char*) { return 0; }
int PutBlock(DataCache&, const void*, uint32_t) { return 0; }
int TakeBlock(DataCache&, void*, uint32_t) { return 0; }
int DestroyCache(DataCache&) { return 1; }

}  // namespace kvr
