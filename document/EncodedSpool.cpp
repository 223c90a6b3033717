/*
 * Collects the bytes of an encoded image in memory_ and, once a piece no longer fits, in a
 * temporary file. Memory holds the front of the image and the file the rest, so CopyTo replays
 * memory first. A writer either calls Append, or takes File() on an empty spool, writes to it and
 * then calls FileWritten. Clear readies the spool for the next page.
 */
#include "EncodedSpool.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "FilePlatform.h"

namespace kvrdoc {

EncodedSpool::~EncodedSpool() {
  if (file_ != nullptr) std::fclose(file_);
}

int EncodedSpool::Append(const uint8_t* bytes, size_t length, std::string& error) {
  // Once the file holds bytes, later pieces must follow them there even if they would fit in
  // memory, or CopyTo would hand them out in the wrong order.
  if (fileBytes_ == 0 && memory_.size() + length <= kMemoryBytes) {
    try {
      memory_.insert(memory_.end(), bytes, bytes + length);
      return 1;
    } catch (const std::bad_alloc&) {
      // falls through to the temporary file
    }
  }
  std::string reason;
  if (file_ == nullptr && !platform::CreateTemporaryFile(file_, reason)) {
    file_ = nullptr;
    error = "cannot create a temporary file for the page image: " + reason;
    return 0;
  }
  if (std::fwrite(bytes, 1, length, file_) != length) {
    error = std::string("cannot write the page image's temporary file: ") + std::strerror(errno);
    return 0;
  }
  fileBytes_ += length;
  return 1;
}

std::FILE* EncodedSpool::File(std::string& error) {
  std::string reason;
  if (file_ == nullptr && !platform::CreateTemporaryFile(file_, reason)) {
    file_ = nullptr;
    error = "cannot create a temporary file for the page image: " + reason;
  }
  return file_;
}

int EncodedSpool::FileWritten(std::string& error) {
  // The length is the stream's position, so the writer must leave the stream at the end of its
  // data.
  const long length = file_ != nullptr && std::fflush(file_) == 0 ? std::ftell(file_) : -1;
  if (length < 0) {
    error = std::string("cannot write the page image's temporary file: ") + std::strerror(errno);
    return 0;
  }
  fileBytes_ = static_cast<uint64_t>(length);
  return 1;
}

int EncodedSpool::CopyTo(const std::function<void(const uint8_t*, size_t)>& sink,
                         std::string& error) const {
  if (!memory_.empty()) sink(memory_.data(), memory_.size());
  // With no file bytes there may be no file at all, so file_ is not touched.
  if (fileBytes_ == 0) return 1;
  if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) {
    error = std::string("cannot read back the page image: ") + std::strerror(errno);
    return 0;
  }
  static thread_local uint8_t chunk[1 << 16];
  uint64_t left = fileBytes_;
  while (left > 0) {
    const size_t want = left < sizeof chunk ? static_cast<size_t>(left) : sizeof chunk;
    if (std::fread(chunk, 1, want, file_) != want) {
      error = "cannot read back the page image";
      return 0;
    }
    sink(chunk, want);
    left -= want;
  }
  // Reading moved the shared position; the next Append has to write at the end.
  std::fseek(file_, 0, SEEK_END);
  return 1;
}

void EncodedSpool::Clear() {
  memory_.clear();
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  fileBytes_ = 0;
}

}  // namespace kvrdoc
