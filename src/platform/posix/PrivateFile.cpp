// POSIX realisation of the private file: open(O_CREAT|O_EXCL|O_NOFOLLOW), fseeko.
#include "platform/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

static_assert(sizeof(off_t) >= 8, "cache offsets beyond 2 GiB need a 64-bit off_t");

namespace kvr::platform {
namespace {

int CreateExclusive(const char* path) {
  int fd;
  do {
    fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A regular file (not a link) owned by the current user.
bool IsOwnStaleFile(const char* path) {
  struct stat status {};
  if (lstat(path, &status) != 0) return false;
  return S_ISREG(status.st_mode) && status.st_uid == geteuid();
}

}  // namespace

std::FILE* CreatePrivateFile(const char* path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  int fd = CreateExclusive(path);
  if (fd < 0 && errno == EEXIST && IsOwnStaleFile(path)) {
    // unlink removes a link itself, never its target; if something was put
    // back in between, the exclusive create below fails.
    if (unlink(path) == 0) fd = CreateExclusive(path);
  }
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "w+b");
  if (file == nullptr) {
    close(fd);
    unlink(path);
  }
  return file;
}

bool PathHeldByOthers(const char* path) {
  struct stat status {};
  if (path == nullptr || lstat(path, &status) != 0) return false;
  return !S_ISREG(status.st_mode) || status.st_uid != geteuid();
}

int CreatePrivateDirectory(const char* parent, const char* prefix, char* buffer, size_t size) {
  const size_t parentLength = std::strlen(parent);
  const size_t prefixLength = std::strlen(prefix);
  // parent, prefix, "XXXXXX", the separator and the NUL.
  if (parentLength + prefixLength + 8 > size) return 0;
  std::memcpy(buffer, parent, parentLength);
  std::memcpy(buffer + parentLength, prefix, prefixLength);
  std::memcpy(buffer + parentLength + prefixLength, "XXXXXX", 7);
  // mkdtemp creates the directory with mode 0700 under a fresh random name.
  if (mkdtemp(buffer) == nullptr) {
    buffer[0] = '\0';
    return 0;
  }
  const size_t length = std::strlen(buffer);
  buffer[length] = '/';
  buffer[length + 1] = '\0';
  return 1;
}

void RemovePrivateDirectory(const char* path) {
  if (path != nullptr && path[0] != '\0') rmdir(path);
}

uint64_t CurrentProcessId() { return static_cast<uint64_t>(getpid()); }

int FileSize(std::FILE* file, uint64_t* size) {
  struct stat status {};
  if (file == nullptr || fstat(fileno(file), &status) != 0 || status.st_size < 0) return 0;
  *size = static_cast<uint64_t>(status.st_size);
  return 1;
}

int SeekFile(std::FILE* file, uint64_t offset) {
  if (file == nullptr || offset > static_cast<uint64_t>(INT64_MAX)) return 0;
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 ? 1 : 0;
}

}  // namespace kvr::platform
