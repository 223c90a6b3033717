// POSIX realisation of the temporary-files directory: $TMPDIR, else /tmp.
#include "platform/TempDirectory.h"

#include <cstdlib>
#include <cstring>

namespace kvr::platform {

size_t GetTempDirectory(char* buffer, size_t size) {
  const char* directory = std::getenv("TMPDIR");
  if (directory == nullptr || directory[0] == '\0') directory = "/tmp";
  size_t length = std::strlen(directory);
  // The fallback above rules out an empty string, so length - 1 is a valid index.
  const bool needsSeparator = directory[length - 1] != '/';
  const size_t total = length + (needsSeparator ? 1 : 0);
  // The extra 1 is for the NUL: "/tmp" becomes "/tmp/", which returns 5 and needs a size of 6.
  if (buffer == nullptr || total + 1 > size) return 0;
  std::memcpy(buffer, directory, length);
  if (needsSeparator) buffer[length++] = '/';
  buffer[length] = '\0';
  return length;
}

}  // namespace kvr::platform
