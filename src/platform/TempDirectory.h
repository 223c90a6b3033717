// The temporary-files directory.
#pragma once

#include <cstddef>

namespace kvr::platform {

// Writes the temporary-files directory, with a trailing separator and a
// terminating NUL, into `buffer` of `size` characters. Returns the length
// written (without the NUL), or 0 when it cannot be had or does not fit.
size_t GetTempDirectory(char* buffer, size_t size);

}  // namespace kvr::platform
