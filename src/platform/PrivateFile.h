// A private temporary file: created for the current user only, without
// following a link or opening a file someone else put there, and positioned
// with 64-bit offsets.
#pragma once

#include <cstddef>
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

// True when something is at `path` that CreatePrivateFile may not replace:
// a link, a directory or other non-regular file, or a file another user
// owns. Links are not followed.
bool PathHeldByOthers(const char* path);

// Makes a new directory inside `parent` (which ends in a separator) that
// only the current user can use, named `prefix` followed by characters no
// one can have chosen in advance. Writes its path, with a trailing
// separator, into `buffer` of `size` characters. 1 on success, 0 otherwise.
int CreatePrivateDirectory(const char* parent, const char* prefix, char* buffer, size_t size);
// Removes an empty directory made by CreatePrivateDirectory.
void RemovePrivateDirectory(const char* path);

// The running process; a forked child has an id of its own.
uint64_t CurrentProcessId();

// Positions `file` at `offset` bytes from its start; offsets beyond 2 GiB
// work. 1 on success, 0 on failure.
int SeekFile(std::FILE* file, uint64_t offset);

// The file's current size in bytes; 0 with *size untouched when it cannot
// be had.
int FileSize(std::FILE* file, uint64_t* size);

}  // namespace kvr::platform
