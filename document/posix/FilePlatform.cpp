// POSIX realisation of the output files' system services.
#include "FilePlatform.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace kvrdoc::platform {
namespace {
// A new file gets the rights an ordinary create would give it.
mode_t CreationMode() {
  // The mask can be read only by setting it, so it is put back at once; it applies to the whole
  // process. A mask of 022 gives 0666 & ~022 = 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Must be called straight after the failing call, before a cleanup call such as close can change
// errno.
std::string SystemText() {
  return std::strerror(errno);
}

}  // namespace

// Keeps the original standard output under a new descriptor for the image, then points descriptor
// 1 at standard error, so that later prints cannot get into the image data. The flush comes first
// so that text already buffered still goes to the old destination. `image` is set only on success.
int TakeStandardOutputForImage(std::FILE*& image, std::string& reason) {
  std::fflush(stdout);
  const int imageFd = dup(STDOUT_FILENO);
  std::FILE* stream = imageFd >= 0 ? fdopen(imageFd, "wb") : nullptr;
  if (stream == nullptr) {
    reason = SystemText();
    if (imageFd >= 0) close(imageFd);
    return 0;
  }
  if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    reason = SystemText();
    std::fclose(stream);
    return 0;
  }
  image = stream;
  return 1;
}

int CreateUniqueFile(const std::string& prefix, std::FILE*& stream, std::string& path,
                     std::string& reason) {
  std::vector<char> pattern;
  try {
    pattern.assign(prefix.begin(), prefix.end());
    // mkstemp needs six X characters at the end and overwrites them in place, hence a writable
    // buffer with its own terminating zero.
    for (const char c : {'X', 'X', 'X', 'X', 'X', 'X', '\0'}) pattern.push_back(c);
  } catch (const std::bad_alloc&) {
    reason = "out of memory";
    return 0;
  }
  const int fd = mkstemp(pattern.data());
  if (fd < 0) {
    reason = SystemText();
    return 0;
  }
  // mkstemp creates the file readable and writable by its owner alone, so the usual rights are set
  // before the file is handed out.
  std::FILE* opened = fchmod(fd, CreationMode()) == 0 ? fdopen(fd, "w+b") : nullptr;
  if (opened == nullptr) {
    reason = SystemText();
    close(fd);
    unlink(pattern.data());
    return 0;
  }
  try {
    // Copying the name can run out of memory, so it is done before `stream` is set; on failure the
    // file is closed and removed and the caller holds nothing.
    path = pattern.data();
  } catch (const std::bad_alloc&) {
    std::fclose(opened);
    unlink(pattern.data());
    reason = "out of memory";
    return 0;
  }
  stream = opened;
  return 1;
}

int FlushToStorage(std::FILE* stream, std::string& reason) {
  // fflush only hands the data to the kernel; fsync then waits for the storage device. The other
  // way round, the buffered rest would be missed.
  if (std::fflush(stream) != 0 || fsync(fileno(stream)) != 0) {
    reason = SystemText();
    return 0;
  }
  return 1;
}

// rename replaces an existing `to` in one step, so a reader sees the old file or the new one. Both
// names must be on the same file system.
int MoveIntoPlace(const std::string& from, const std::string& to, std::string& reason) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    reason = SystemText();
    return 0;
  }
  return 1;
}

int TruncateStream(std::FILE* stream, uint64_t length, std::string& reason) {
  // A failed flush, on a full disk for instance, does not stop the cut; the error mark is cleared
  // so that the stream can be used again.
  if (std::fflush(stream) != 0) std::clearerr(stream);
  if (ftruncate(fileno(stream), static_cast<off_t>(length)) != 0 ||
      fseeko(stream, static_cast<off_t>(length), SEEK_SET) != 0) {
    reason = SystemText();
    return 0;
  }
  return 1;
}

bool StreamIsAtPath(std::FILE* stream, const std::string& path) {
  struct stat open {};
  struct stat named {};
  // Device and inode together identify a file. stat follows links, so a link to the open file
  // counts as the same one.
  return fstat(fileno(stream), &open) == 0 && stat(path.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Follows symbolic links by hand until the name is missing or is no link. For /a/link pointing to
// out.tif, the target becomes "/a/" + "out.tif" = /a/out.tif; if that does not exist, the result
// is still a success, with kind Missing and the name the link leads to.
int ResolveOutputPath(const std::string& path, std::string& target, PathKind& kind,
                      std::string& reason) {
  constexpr int kMaxLinks = 40;  // as the kernel's own limit
  try {
    target = path;
    for (int links = 0;; ++links) {
      struct stat info {};
      if (lstat(target.c_str(), &info) != 0) {
        if (errno != ENOENT) {
          reason = SystemText();
          return 0;
        }
        kind = PathKind::Missing;
        return 1;
      }
      if (!S_ISLNK(info.st_mode)) {
        kind = S_ISREG(info.st_mode)   ? PathKind::Regular
               : S_ISDIR(info.st_mode) ? PathKind::Directory
               : S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)
                   ? PathKind::Stream
                   : PathKind::Other;
        return 1;
      }
      if (links == kMaxLinks) {
        errno = ELOOP;
        reason = SystemText();
        return 0;
      }
      // Some file systems report a link size of 0, in which case room for 255 characters is
      // assumed. readlink adds no terminating zero, so the string is built from the returned
      // length.
      std::vector<char> link(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 2);
      const ssize_t length = readlink(target.c_str(), link.data(), link.size() - 1);
      if (length < 0) {
        reason = SystemText();
        return 0;
      }
      const std::string pointed(link.data(), static_cast<size_t>(length));
      target = pointed.starts_with('/')
                   ? pointed
                   : target.substr(0, DirectoryPartLength(target)) + pointed;
    }
  } catch (const std::bad_alloc&) {
    reason = "out of memory";
    return 0;
  }
}

int OpenStreamForWriting(const std::string& path, std::FILE*& stream, std::string& reason) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    reason = SystemText();
    return 0;
  }
  int fd = -1;
  if (S_ISSOCK(info.st_mode)) {
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The name has to fit together with its terminating zero, so a path as long as the array is
    // refused too.
    if (path.size() >= sizeof address.sun_path) {
      errno = ENAMETOOLONG;
      reason = SystemText();
      return 0;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      // close may overwrite errno, so the reason connect failed is kept for the message below.
      const int failure = errno;
      close(fd);
      fd = -1;
      errno = failure;
    }
  } else {
    // Without O_CREAT only something that exists is opened; O_NOCTTY keeps a terminal from
    // becoming the controlling one of the process.
    fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  }
  std::FILE* opened = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (opened == nullptr) {
    reason = SystemText();
    if (fd >= 0) close(fd);
    return 0;
  }
  stream = opened;
  return 1;
}

int CreateTemporaryFile(std::FILE*& stream, std::string& reason) {
  const char* directory = std::getenv("TMPDIR");
  std::string prefix = directory != nullptr && directory[0] != '\0' ? directory : "/tmp";
  if (!prefix.ends_with('/')) prefix += '/';
  prefix += "kvrscan-";
  std::string path;
  if (!CreateUniqueFile(prefix, stream, path, reason)) return 0;
  unlink(path.c_str());  // nameless: gone with its last descriptor
  return 1;
}

// The length includes the slash, so a file name can be appended directly: 3 for "/a/b.tif", 0 for
// "b.tif".
size_t DirectoryPartLength(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

}  // namespace kvrdoc::platform
