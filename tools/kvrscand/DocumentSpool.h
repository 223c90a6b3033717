// The encoded document of a job, kept in an unlinked temporary file as the
// scan produces it, so a scan runs at the scanner's pace whatever the
// client's, and a page of gigabytes never sits in memory. One writer (the
// scan) appends; a reader (the NextDocument answer) takes the bytes written
// so far and waits for more until the writer closes or abandons the spool.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace kvrscand {

class DocumentSpool {
 public:
  DocumentSpool() = default;
  DocumentSpool(const DocumentSpool&) = delete;
  DocumentSpool& operator=(const DocumentSpool&) = delete;
  ~DocumentSpool();

  // Creates the file in `directory`. 0 with `error` set when it cannot.
  int Create(const std::string& directory, std::string& error);

  // A stdio stream whose writes append to the spool (for the image writers).
  // Owned by the spool; valid from Create until Close or Abandon, which the
  // writing thread calls.
  std::FILE* Stream() const { return stream_; }

  // Ends the document: every byte is there. 0 when flushing failed.
  int Close();

  // Ends it without a complete document (a failed or cancelled scan).
  void Abandon();

  // From any thread: the document is not wanted any more. Readers end at
  // once and further writes fail; the writer still calls Close or Abandon.
  void Drop();

  enum class ReadResult { Data, End, Abandoned };

  // Copies up to `capacity` bytes from `offset` into `buffer`, waiting until
  // there are some or the spool has ended. `got` is the count copied.
  ReadResult Read(uint64_t offset, uint8_t* buffer, size_t capacity, size_t& got);

  uint64_t Size() const;
  bool Complete() const;

 private:
  static ssize_t OnWrite(void* cookie, const char* data, size_t size);
  static int OnClose(void* cookie);

  mutable std::mutex mutex_;
  std::condition_variable grown_;
  int fd_ = -1;
  std::FILE* stream_ = nullptr;
  uint64_t size_ = 0;      // guarded by mutex_
  bool ended_ = false;     // guarded by mutex_
  bool complete_ = false;  // guarded by mutex_
  bool dropped_ = false;   // guarded by mutex_
};

}  // namespace kvrscand
