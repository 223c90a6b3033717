/*
 * Finds a built-in file by exact path, so a query string left on finds nothing.
 */
#include "WebFiles.h"

#include "WebFilesTable.h"

namespace kvrscand {

const WebFile* FindWebFile(std::string_view path) {
  if (path == "/") path = "/index.html";
  for (size_t i = 0; i < kWebFileCount; ++i)
    if (kWebFiles[i].path == path) return &kWebFiles[i];
  return nullptr;
}

}  // namespace kvrscand
