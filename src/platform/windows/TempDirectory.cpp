// Windows realisation of the temporary-files directory: GetTempPathA.
#include "platform/TempDirectory.h"

#include <cstring>

#include "platform/windows/WindowsSupport.h"

namespace kvr::platform {

size_t GetTempDirectory(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0 || size > MAXDWORD) return 0;
  // GetTempPathA answers the length without the NUL, or the size it needs
  // (with the NUL) when the buffer is too small, or 0 on failure.
  const DWORD length = GetTempPathA(static_cast<DWORD>(size), buffer);
  if (length == 0 || length >= size) return 0;
  if (buffer[length - 1] != '\\' && buffer[length - 1] != '/') {
    if (length + 2 > size) return 0;
    buffer[length] = '\\';
    buffer[length + 1] = '\0';
    return length + 1;
  }
  return length;
}

}  // namespace kvr::platform
