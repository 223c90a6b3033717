// The generated table of the web page's files (EmbedWebFiles.cmake).
#pragma once

#include "WebFiles.h"

namespace kvrscand {

extern const WebFile kWebFiles[];
extern const size_t kWebFileCount;

}  // namespace kvrscand
