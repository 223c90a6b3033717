// A read-only view of a range of an open file, mapped into memory: the bytes
// are read where the system's file cache holds them, without copying them
// into a buffer first. Writes made to the file through its stream show in a
// view that is already mapped.
#pragma once

#include <cstdint>
#include <cstdio>

namespace kvr::platform {

struct FileView {
  const uint8_t* data = nullptr;  // the byte at `offset`; null when not mapped
  uint64_t offset = 0;
  uint32_t length = 0;
  void* mapping = nullptr;  // start of the mapping (page aligned)
  uint64_t mappingLength = 0;
};

// Maps `length` bytes of `file` from `offset` (any offset). The caller reads
// only bytes that the file holds. 1 on success; 0 when the system offers no
// view (the caller reads the bytes instead), with `view` left unmapped.
int MapFileView(std::FILE* file, uint64_t offset, uint32_t length, FileView* view);

// Unmaps a view; does nothing for one that is not mapped.
void UnmapFileView(FileView* view);

// Tests: while `off`, MapFileView offers no view, as a system without views
// does, so the callers' reading path runs where views exist.
void SetFileViewsOffForTests(bool off);

}  // namespace kvr::platform
