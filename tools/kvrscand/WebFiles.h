// The web page's own files, built into the program from tools/kvrscand/web
// (see EmbedWebFiles.cmake): the only things a request path can name. No
// request reaches the file system.
#pragma once

#include <cstddef>
#include <string_view>

namespace kvrscand {

struct WebFile {
  std::string_view path;  // "/index.html"
  std::string_view contentType;
  const unsigned char* data;
  size_t size;
};

// The file served at `path` ("/" is the page itself), or null.
const WebFile* FindWebFile(std::string_view path);

}  // namespace kvrscand
