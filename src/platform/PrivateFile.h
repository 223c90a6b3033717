// A private temporary file: created for the current user only, without
// following a link or opening a file someone else put there, and positioned
// with 64-bit offsets.
#pragma once

#include <cstdint>
#include <cstdio>

namespace kvr::platform {

// Creates the file `path` readable and writable by the current user only
// and opens it as a binary stream for reading and writing ("w+b"). The file
// must be new: a symbolic link at `path` is never followed, and anything
// already there fails the call unless it is a regular file owned by the
// current user (a stale file of ours), which is removed and created anew.
// Returns the stream, or null when the file could not be created.
std::FILE* CreatePrivateFile(const char* path);

// Positions `file` at `offset` bytes from its start; offsets beyond 2 GiB
// work. 1 on success, 0 on failure.
int SeekFile(std::FILE* file, uint64_t offset);

}  // namespace kvr::platform
