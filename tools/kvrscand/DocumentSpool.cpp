/*
 * Lets one thread write a document through a stdio stream while others read it from the same
 * temporary file. Buffered output reaches OnWrite, which appends to the file, publishes the new
 * size under the mutex and wakes waiting readers. Read sleeps until the size passes its offset or
 * the spool has ended. File transfers run outside the lock, using explicit offsets, so writer and
 * readers do not hold each other up.
 */
#include "DocumentSpool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kvrscand {

DocumentSpool::~DocumentSpool() {
  // The stream goes first: closing it flushes through OnWrite, which still needs fd_.
  if (stream_ != nullptr) std::fclose(stream_);
  if (fd_ >= 0) ::close(fd_);
}

int DocumentSpool::Create(const std::string& directory, std::string& error) {
  // An unnamed file (O_TMPFILE) where the file system has them, else a named
  // one removed at once: either way nothing is left behind by a crash.
  fd_ = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd_ < 0) {
    std::string pattern = directory + "/kvrscand-spool-XXXXXX";
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    // mkostemp has put the real name into `pattern`; the file lives on through fd_ once the name
    // is gone.
    if (fd_ >= 0) ::unlink(pattern.c_str());
  }
  if (fd_ < 0) {
    error = "cannot create a spool file in " + directory + ": " + std::strerror(errno);
    return 0;
  }
  cookie_io_functions_t functions = {};
  functions.write = OnWrite;
  functions.close = OnClose;
  stream_ = ::fopencookie(this, "w", functions);
  if (stream_ == nullptr) {
    error = "cannot open a stream on the spool file";
    return 0;
  }
  // Writers call fwrite row by row; a large buffer keeps the appends few.
  std::setvbuf(stream_, nullptr, _IOFBF, 64 * 1024);
  return 1;
}

ssize_t DocumentSpool::OnWrite(void* cookie, const char* data, size_t size) {
  auto* spool = static_cast<DocumentSpool*>(cookie);
  size_t done = 0;
  uint64_t at;
  {
    std::lock_guard lock(spool->mutex_);
    if (spool->dropped_) return -1;
    // Stays valid after the lock is released, because the single writer is the only one to change
    // size_.
    at = spool->size_;
  }
  while (done < size) {
    const ssize_t wrote = ::pwrite(spool->fd_, data + done, size - done, static_cast<off_t>(at + done));
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<size_t>(wrote);
  }
  {
    std::lock_guard lock(spool->mutex_);
    // Raised only once the bytes are in the file, so a reader that sees the new size can fetch
    // them.
    spool->size_ += done;
  }
  spool->grown_.notify_all();
  return static_cast<ssize_t>(done);
}

// Leaves fd_ open, since readers go on after the stream is closed; the destructor closes it.
int DocumentSpool::OnClose(void*) { return 0; }

int DocumentSpool::Close() {
  if (stream_ == nullptr) return 0;
  // Must run without the mutex: the flush calls OnWrite, which locks it itself.
  const int flushed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    complete_ = flushed != 0 && !dropped_;
  }
  grown_.notify_all();
  return flushed;
}

void DocumentSpool::Abandon() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    complete_ = false;
  }
  grown_.notify_all();
}

DocumentSpool::ReadResult DocumentSpool::Read(uint64_t offset, uint8_t* buffer, size_t capacity,
                                              size_t& got) {
  got = 0;
  uint64_t available;
  {
    std::unique_lock lock(mutex_);
    grown_.wait(lock, [&] { return size_ > offset || ended_; });
    if (dropped_) return ReadResult::Abandoned;
    // Everything written has been read. It is a proper end only if Close succeeded and no Drop
    // came between.
    if (size_ <= offset) return complete_ ? ReadResult::End : ReadResult::Abandoned;
    available = size_ - offset;
  }
  // With 100 bytes written, offset 60 and room for 64, 40 are available and 40 are copied; the
  // call does not wait to fill the buffer.
  const size_t want = available < capacity ? static_cast<size_t>(available) : capacity;
  while (got < want) {
    const ssize_t read = ::pread(fd_, buffer + got, want - got, static_cast<off_t>(offset + got));
    if (read < 0 && errno == EINTR) continue;
    // Bytes already copied are handed over first; a lasting error shows up in the next call, at
    // the offset where it occurred.
    if (read <= 0) return got > 0 ? ReadResult::Data : ReadResult::Abandoned;
    got += static_cast<size_t>(read);
  }
  return ReadResult::Data;
}

// Leaves stream_ alone, as the writing thread may be using it. ended_ releases waiting readers,
// and dropped_ turns away the next OnWrite.
void DocumentSpool::Drop() {
  {
    std::lock_guard lock(mutex_);
    dropped_ = true;
    ended_ = true;
    complete_ = false;
  }
  grown_.notify_all();
}

uint64_t DocumentSpool::Size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

bool DocumentSpool::Complete() const {
  std::lock_guard lock(mutex_);
  return complete_;
}

}  // namespace kvrscand
