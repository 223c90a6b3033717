// POSIX realisation of the output files' system services.
#include "FilePlatform.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace kvrdoc::platform {
namespace {
// A new file gets the rights an ordinary create would give it.
mode_t CreationMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

std::string SystemText() {
  return std::strerror(errno);
}

}  // namespace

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
  std::FILE* opened = fchmod(fd, CreationMode()) == 0 ? fdopen(fd, "w+b") : nullptr;
  if (opened == nullptr) {
    reason = SystemText();
    close(fd);
    unlink(pattern.data());
    return 0;
  }
  try {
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
  if (std::fflush(stream) != 0 || fsync(fileno(stream)) != 0) {
    reason = SystemText();
    return 0;
  }
  return 1;
}

int MoveIntoPlace(const std::string& from, const std::string& to, std::string& reason) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    reason = SystemText();
    return 0;
  }
  return 1;
}

int TruncateStream(std::FILE* stream, uint64_t length, std::string& reason) {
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
  return fstat(fileno(stream), &open) == 0 && stat(path.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

size_t DirectoryPartLength(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

}  // namespace kvrdoc::platform
