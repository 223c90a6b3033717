#include "OutputFile.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "FilePlatform.h"

namespace kvrdoc {

OutputFile::~OutputFile() {
  Discard();
}

int OutputFile::Open(const std::string& path, std::string& error) {
  Discard();
  if (path == "-") {
    std::string reason;
    if (!platform::TakeStandardOutputForImage(stream_, reason)) {
      error = "cannot set standard output aside for the image: " + reason;
      return 0;
    }
    toStandardOutput_ = true;
    return 1;
  }
  std::string temporaryPrefix;
  try {
    const size_t directoryLength = platform::DirectoryPartLength(path);
    const std::string name = path.substr(directoryLength);
    if (name.empty()) {
      error = "'" + path + "' names a directory, not a file";
      return 0;
    }
    temporaryPrefix = path.substr(0, directoryLength) + "." + name + ".kvrscan-";
    path_ = path;
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return 0;
  }
  std::string reason;
  if (!platform::CreateUniqueFile(temporaryPrefix, stream_, temporaryPath_, reason)) {
    error = "cannot write '" + path + "': " + reason;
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
    std::string reason = written ? "" : std::strerror(errno);
    const bool closed = std::fclose(stream_) == 0;
    if (written && !closed) reason = std::strerror(errno);
    stream_ = nullptr;
    toStandardOutput_ = false;
    if (!written || !closed) {
      error = "cannot write to standard output: " + reason;
      return 0;
    }
    return 1;
  }
  std::string reason;
  const bool written = platform::FlushToStorage(stream_, reason);
  const bool closed = std::fclose(stream_) == 0;
  if (written && !closed) reason = std::strerror(errno);
  stream_ = nullptr;
  if (!written || !closed) {
    error = "cannot write '" + path_ + "': " + reason;
    Discard();
    return 0;
  }
  if (published_) {
    published_ = false;
    return 1;
  }
  if (!platform::MoveIntoPlace(temporaryPath_, path_, reason)) {
    error = "cannot create '" + path_ + "': " + reason;
    Discard();
    return 0;
  }
  temporaryPath_.clear();
  return 1;
}

int OutputFile::Publish(std::string& error) {
  if (stream_ == nullptr) {
    error = "no output file is open";
    return 0;
  }
  std::string reason;
  if (toStandardOutput_) {
    if (std::fflush(stream_) != 0) {
      error = "cannot write to standard output: " + std::string(std::strerror(errno));
      return 0;
    }
    return 1;
  }
  if (!platform::FlushToStorage(stream_, reason)) {
    error = "cannot write '" + path_ + "': " + reason;
    return 0;
  }
  if (published_) return 1;
  if (!platform::MoveIntoPlace(temporaryPath_, path_, reason)) {
    error = "cannot create '" + path_ + "': " + reason;
    return 0;
  }
  temporaryPath_.clear();
  published_ = true;
  return 1;
}

int OutputFile::TruncateTo(uint64_t length, std::string& error) {
  std::string reason;
  if (stream_ == nullptr || toStandardOutput_ ||
      !platform::TruncateStream(stream_, length, reason)) {
    error = reason.empty() ? "the output cannot be cut back" : reason;
    return 0;
  }
  return 1;
}

bool OutputFile::StillAtPath() const {
  if (stream_ == nullptr || toStandardOutput_) return true;
  return platform::StreamIsAtPath(stream_, published_ ? path_ : temporaryPath_);
}

void OutputFile::Discard() {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  if (!temporaryPath_.empty()) {
    std::remove(temporaryPath_.c_str());
    temporaryPath_.clear();
  }
  toStandardOutput_ = false;
  published_ = false;
}

}  // namespace kvrdoc
