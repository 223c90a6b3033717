/*
 * Writes output to a temporary file beside its target and moves it into place when complete, so
 * that an unfinished image does not appear under the final name. Open picks one of three routes:
 * standard output for "-", a direct stream for devices and pipes, or the temporary file. The flags
 * toStandardOutput_, direct_ and published_ tell the later calls which route and stage they are
 * in. Commit ends the output, Publish puts it in place early and leaves the stream open for more,
 * and Discard drops what was not moved.
 */
#include "OutputFile.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "FilePlatform.h"

namespace kvrdoc {

OutputFile::~OutputFile() {
  Discard();
}

namespace {

// Why `path`, whose links end at `target`, is no place to write an image.
std::string Refusal(const std::string& path, platform::PathKind kind) {
  return kind == platform::PathKind::Directory
             ? "'" + path + "' is a directory, not a file"
             : "cannot write '" + path + "': not a file, character device, FIFO or socket";
}

}  // namespace

// Applies the path tests of Open but creates nothing: a missing file passes when its folder
// exists. Passing does not prove that the folder can be written to.
int OutputFile::Check(const std::string& path, std::string& error) {
  if (path == "-") return 1;
  try {
    std::string target;
    platform::PathKind kind = platform::PathKind::Missing;
    std::string reason;
    if (!platform::ResolveOutputPath(path, target, kind, reason)) {
      error = "cannot write '" + path + "': " + reason;
      return 0;
    }
    switch (kind) {
      case platform::PathKind::Regular:
      case platform::PathKind::Stream:
        return 1;
      case platform::PathKind::Directory:
      case platform::PathKind::Other:
        error = Refusal(path, kind);
        return 0;
      case platform::PathKind::Missing:
        break;
    }
    const size_t directoryLength = platform::DirectoryPartLength(target);
    // Nothing follows the directory part, so there is no file name to create.
    if (directoryLength == target.size()) {
      error = "'" + path + "' names a directory, not a file";
      return 0;
    }
    // The file is made in its folder, which must be there.
    const std::string folder = directoryLength == 0 ? "." : target.substr(0, directoryLength);
    std::string folderTarget;
    // The folder is resolved too, so that a link to a directory counts as one. From here on kind
    // describes the folder, no longer the file.
    if (!platform::ResolveOutputPath(folder, folderTarget, kind, reason)) {
      error = "cannot write '" + path + "': " + reason;
      return 0;
    }
    if (kind != platform::PathKind::Directory) {
      error = "cannot write '" + path + "': " +
              (kind == platform::PathKind::Missing ? std::string(std::strerror(ENOENT))
                                                   : std::string(std::strerror(ENOTDIR)));
      return 0;
    }
    return 1;
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return 0;
  }
}

int OutputFile::Open(const std::string& path, std::string& error) {
  // Drops what an earlier Open left uncommitted, so the object can be used again.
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
  std::string reason;
  try {
    platform::PathKind kind = platform::PathKind::Missing;
    // target_ is where the links of path end, so the final move replaces the linked file and not
    // the link. Messages keep the path as given.
    if (!platform::ResolveOutputPath(path, target_, kind, reason)) {
      error = "cannot write '" + path + "': " + reason;
      return 0;
    }
    path_ = path;
    if (kind == platform::PathKind::Directory || kind == platform::PathKind::Other) {
      error = Refusal(path, kind);
      return 0;
    }
    if (kind == platform::PathKind::Stream) {
      if (!platform::OpenStreamForWriting(target_, stream_, reason)) {
        error = "cannot write '" + path + "': " + reason;
        return 0;
      }
      direct_ = true;
      return 1;
    }
    const size_t directoryLength = platform::DirectoryPartLength(target_);
    const std::string name = target_.substr(directoryLength);
    if (name.empty()) {
      error = "'" + path + "' names a directory, not a file";
      return 0;
    }
    // "scans/a.jpg" gives the prefix "scans/.a.jpg.kvrscan-". Staying in the target's folder lets
    // the later move be a rename within one file system.
    temporaryPrefix = target_.substr(0, directoryLength) + "." + name + ".kvrscan-";
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return 0;
  }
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
    // The reason is read before fclose can change errno, and a close error is taken only when the
    // flush succeeded, so the first cause is the one reported.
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
  if (direct_) {
    // A device or pipe has nothing to sync and nothing to rename.
    const bool written = std::fflush(stream_) == 0;
    reason = written ? "" : std::strerror(errno);
    const bool closed = std::fclose(stream_) == 0;
    if (written && !closed) reason = std::strerror(errno);
    stream_ = nullptr;
    direct_ = false;
    if (!written || !closed) {
      error = "writing " + path_ + ": " + reason;
      return 0;
    }
    return 1;
  }
  const bool written = platform::FlushToStorage(stream_, reason);
  const bool closed = std::fclose(stream_) == 0;
  if (written && !closed) reason = std::strerror(errno);
  // fclose ends the stream even when it fails, so the pointer is cleared before Discard could
  // close it again.
  stream_ = nullptr;
  if (!written || !closed) {
    error = "cannot write '" + path_ + "': " + reason;
    Discard();
    return 0;
  }
  // Publish has already moved the file, so flushing and closing was all that remained.
  if (published_) {
    published_ = false;
    return 1;
  }
  if (!platform::MoveIntoPlace(temporaryPath_, target_, reason)) {
    error = "cannot create '" + path_ + "': " + reason;
    Discard();
    return 0;
  }
  temporaryPath_.clear();
  return 1;
}

// Makes what is written so far visible at the target while writing goes on. A failure leaves the
// stream open and does not discard, so the caller still has to end the output.
int OutputFile::Publish(std::string& error) {
  if (stream_ == nullptr) {
    error = "no output file is open";
    return 0;
  }
  std::string reason;
  if (toStandardOutput_ || direct_) {
    if (std::fflush(stream_) != 0) {
      error = toStandardOutput_
                  ? "cannot write to standard output: " + std::string(std::strerror(errno))
                  : "writing " + path_ + ": " + std::strerror(errno);
      return 0;
    }
    return 1;
  }
  if (!platform::FlushToStorage(stream_, reason)) {
    error = "cannot write '" + path_ + "': " + reason;
    return 0;
  }
  // Later calls only flush: the open stream already writes to the file at the target.
  if (published_) return 1;
  if (!platform::MoveIntoPlace(temporaryPath_, target_, reason)) {
    error = "cannot create '" + path_ + "': " + reason;
    return 0;
  }
  // With the name cleared, a later Discard closes the stream but leaves the published file where
  // it is.
  temporaryPath_.clear();
  published_ = true;
  return 1;
}

int OutputFile::TruncateTo(uint64_t length, std::string& error) {
  std::string reason;
  // The tests before TruncateStream leave reason empty, which selects the general message below.
  if (stream_ == nullptr || toStandardOutput_ || direct_ ||
      !platform::TruncateStream(stream_, length, reason)) {
    error = reason.empty() ? "the output cannot be cut back" : reason;
    return 0;
  }
  return 1;
}

// Standard output, direct streams and a closed output have no file of their own to compare, so
// they count as in place. Otherwise the name to check changes from the temporary one to the target
// once published.
bool OutputFile::StillAtPath() const {
  if (stream_ == nullptr || toStandardOutput_ || direct_) return true;
  return platform::StreamIsAtPath(stream_, published_ ? target_ : temporaryPath_);
}

// Can be called in any state and repeatedly, as each step leaves its member empty. The stream is
// closed before the file is removed, since some platforms refuse to remove an open file.
void OutputFile::Discard() {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  if (!temporaryPath_.empty()) {
    std::remove(temporaryPath_.c_str());
    temporaryPath_.clear();
  }
  toStandardOutput_ = false;
  direct_ = false;
  published_ = false;
}

}  // namespace kvrdoc
