/*
 * Writes an output file so that it appears under its name only when complete. Open creates a
 * temporary file beside the target, Commit flushes, syncs and renames it into place, and Discard,
 * which also runs on reopening and destruction, removes it. For `-` there is no temporary file:
 * the stream is a duplicate of standard output.
 */
#include "OutputFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kvrscan {
namespace {

// Reads errno, so it has to run before any cleanup call that could change it.
std::string Reason(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// A new file gets the rights an ordinary create would give it.
mode_t CreationMode() {
  // umask can be read only by setting it, so the old value goes straight back. A mask of 022 gives
  // 0644, where mkstemp alone would leave 0600.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

OutputFile::~OutputFile() {
  Discard();
}

int OutputFile::Open(const std::string& path, std::string& error) {
  Discard();
  if (path == "-") {
    // Text already buffered must leave before the descriptor is redirected below.
    std::fflush(stdout);
    const int imageFd = dup(STDOUT_FILENO);
    if (imageFd < 0 || (stream_ = fdopen(imageFd, "wb")) == nullptr) {
      error = Reason("cannot write to standard output");
      if (imageFd >= 0) close(imageFd);
      return 0;
    }
    // From here on, ordinary prints to stdout land on standard error and cannot mix with the image
    // data.
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      error = Reason("cannot set standard output aside for the image");
      std::fclose(stream_);
      stream_ = nullptr;
      return 0;
    }
    toStandardOutput_ = true;
    return 1;
  }
  const size_t slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) {
    error = "'" + path + "' names a directory, not a file";
    return 0;
  }
  std::vector<char> pattern;
  try {
    const std::string temporary = directory + "." + name + ".kvrscan-XXXXXX";
    pattern.assign(temporary.begin(), temporary.end());
    pattern.push_back('\0');
    path_ = path;
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return 0;
  }
  // The template lies in the target's directory, which keeps the later rename within one file
  // system.
  const int fd = mkstemp(pattern.data());
  if (fd < 0) {
    error = Reason("cannot write '" + path + "'");
    return 0;
  }
  temporaryPath_ = pattern.data();
  if (fchmod(fd, CreationMode()) != 0 || (stream_ = fdopen(fd, "w+b")) == nullptr) {
    error = Reason("cannot write '" + path + "'");
    close(fd);
    unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
    return 0;
  }
  return 1;
}

int OutputFile::Commit(std::string& error) {
  if (stream_ == nullptr) {
    error = "no output file is open";
    return 0;
  }
  if (toStandardOutput_) {
    const bool written = std::fflush(stream_) == 0;
    const int savedErrno = errno;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    toStandardOutput_ = false;
    if (!written || !closed) {
      errno = written ? errno : savedErrno;
      error = Reason("cannot write to standard output");
      return 0;
    }
    return 1;
  }
  const bool written = std::fflush(stream_) == 0 && fsync(fileno(stream_)) == 0;
  // fclose may overwrite errno, so the reason for a failed flush or sync is kept.
  const int savedErrno = errno;
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  if (!written || !closed) {
    errno = written ? errno : savedErrno;
    error = Reason("cannot write '" + path_ + "'");
    Discard();
    return 0;
  }
  // Replaces an existing file in one step; until then the old one stays intact.
  if (std::rename(temporaryPath_.c_str(), path_.c_str()) != 0) {
    error = Reason("cannot create '" + path_ + "'");
    Discard();
    return 0;
  }
  temporaryPath_.clear();
  return 1;
}

void OutputFile::Discard() {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  if (!temporaryPath_.empty()) {
    unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
  }
  toStandardOutput_ = false;
}

}  // namespace kvrscan
