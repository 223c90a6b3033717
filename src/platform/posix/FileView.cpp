// POSIX realisation of the file view: a shared read-only mmap of the pages
// that hold the range.
#include "platform/FileView.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace kvr::platform {

namespace {
std::atomic<bool> g_viewsOff{false};
}  // namespace

void SetFileViewsOffForTests(bool off) { g_viewsOff = off; }

int MapFileView(std::FILE* file, uint64_t offset, uint32_t length, FileView* view) {
  *view = FileView{};
  if (g_viewsOff || file == nullptr || length == 0) return 0;
  const int descriptor = fileno(file);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (descriptor < 0 || pageSize <= 0) return 0;
  // mmap needs a page-aligned file offset, so the mapping starts earlier and `data` skips the
  // surplus. With 4096-byte pages, offset 5000 and length 100 give start 4096, mappingLength 1004
  // and data 904 bytes in.
  const uint64_t start = offset - offset % static_cast<uint64_t>(pageSize);
  const uint64_t mappingLength = offset - start + length;
  // Bytes still in the stream's own buffer do not show here until they are flushed.
  void* mapping = mmap(nullptr, mappingLength, PROT_READ, MAP_SHARED, descriptor,
                       static_cast<off_t>(start));
  if (mapping == MAP_FAILED) return 0;
  view->mapping = mapping;
  view->mappingLength = mappingLength;
  view->data = static_cast<const uint8_t*>(mapping) + (offset - start);
  view->offset = offset;
  view->length = length;
  return 1;
}

// munmap gets the aligned start and full length, not `data` and `length`. The reset makes a second
// call harmless.
void UnmapFileView(FileView* view) {
  if (view->mapping != nullptr) munmap(view->mapping, view->mappingLength);
  *view = FileView{};
}

}  // namespace kvr::platform
