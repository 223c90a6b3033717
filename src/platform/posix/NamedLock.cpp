// POSIX realisation of the named lock. Linux: a Unix-domain socket bound in
// the abstract namespace under the lock name; the bind fails while any
// process holds it and the kernel drops it with its holder's last descriptor.
// Other systems: flock on a file in the shared sticky temporary directory.
#include "platform/NamedLock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace kvr::platform {

#if defined(__linux__)

NamedLockResult CreateNamedLock(const char* name, NamedLockHandle* handle) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t nameLength = std::strlen(name);
  if (nameLength + 1 > sizeof(address.sun_path)) return NamedLockResult::Failed;
  // sun_path[0] stays 0: the abstract namespace, no file on disk.
  std::memcpy(address.sun_path + 1, name, nameLength);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return NamedLockResult::Failed;
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + nameLength);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    const int error = errno;
    close(fd);
    return error == EADDRINUSE ? NamedLockResult::AlreadyExisted : NamedLockResult::Failed;
  }
  *handle = static_cast<NamedLockHandle>(fd) + 1;  // keep 0 free for "no lock"
  return NamedLockResult::Created;
}

#else

NamedLockResult CreateNamedLock(const char* name, NamedLockHandle* handle) {
  std::string path = "/tmp/";
  for (const char* c = name; *c; ++c) path += (*c == '/' || *c == '\\') ? '_' : *c;
  path += ".lock";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return NamedLockResult::Failed;
  fchmod(fd, 0666);  // every user of the machine must be able to contend for it
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    return error == EWOULDBLOCK ? NamedLockResult::AlreadyExisted : NamedLockResult::Failed;
  }
  *handle = static_cast<NamedLockHandle>(fd) + 1;
  return NamedLockResult::Created;
}

#endif

void ReleaseNamedLock(NamedLockHandle handle) {
  if (handle == kNoLock) return;
  close(static_cast<int>(handle - 1));
}

}  // namespace kvr::platform
