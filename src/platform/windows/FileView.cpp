// Windows: no views are offered; the cache reads its blocks from the file.
#include "platform/FileView.h"

namespace kvr::platform {

int MapFileView(std::FILE*, uint64_t, uint32_t, FileView* view) {
  *view = FileView{};
  return 0;
}

void UnmapFileView(FileView* view) { *view = FileView{}; }

void SetFileViewsOffForTests(bool) {}

}  // namespace kvr::platform
