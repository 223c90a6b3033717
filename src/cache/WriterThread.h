// The cache writer thread: drains the running pass into the data cache in
// blocks of up to 1 MiB, whatever pace the caller reads at.
#pragma once

namespace kvr {

// Thread body; argument: the ScanSession. Reads the request's lines block
// by block into the session's cache, signalling each cached block, until
// they are all read, a cancel comes, or eleven reads or eleven puts in a
// row fail; signalling its end is its last act.
void CacheWriterThread(void* session);

}  // namespace kvr
