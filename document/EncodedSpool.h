// Holds one page's encoded image from its first row until the page is put
// into the document: in memory up to a bound, beyond it in an anonymous
// temporary file, so a page of any size is written to the document once and
// memory stays bounded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace kvrdoc {

class EncodedSpool {
 public:
  // Bytes kept in memory before the rest goes to a temporary file.
  static constexpr size_t kMemoryBytes = size_t{48} << 20;

  EncodedSpool() = default;
  EncodedSpool(const EncodedSpool&) = delete;
  EncodedSpool& operator=(const EncodedSpool&) = delete;
  ~EncodedSpool();

  // Appends `length` bytes. 0 with a reason when the temporary file cannot
  // be had or written.
  int Append(const uint8_t* bytes, size_t length, std::string& error);

  // The temporary file itself, for a writer that writes to a FILE* (the
  // spool must be empty); FileWritten then takes what it wrote.
  std::FILE* File(std::string& error);
  int FileWritten(std::string& error);

  uint64_t Size() const { return memory_.size() + fileBytes_; }

  // Hands every byte, in order, to `sink`. 0 when reading the temporary
  // file back fails.
  int CopyTo(const std::function<void(const uint8_t*, size_t)>& sink, std::string& error) const;

  // Empties the spool for the next page, keeping its memory.
  void Clear();

 private:
  std::vector<uint8_t> memory_;
  std::FILE* file_ = nullptr;
  uint64_t fileBytes_ = 0;
};

}  // namespace kvrdoc
