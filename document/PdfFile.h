// The bytes of a PDF written in one pass, as a chain of updates: each update
// appends its objects, a cross-reference section for just those objects and
// a trailer pointing back at the previous section, so the file is a complete
// PDF after every update and an update costs only its own objects. Object
// numbers are handed out here; an object written again in a later update
// (the page tree) replaces the earlier one for every reader.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace kvrdoc {

class PdfFile {
 public:
  // The file's bytes go to `out` (owned by the caller), which must be empty.
  explicit PdfFile(std::FILE* out) : out_(out) {}

  // A new object number, written in this update or a later one.
  uint32_t NewObject() { return nextObject_++; }

  // Begins object `number` (its "N 0 obj" line); the caller writes its body
  // with Write and closes it with EndObject.
  void BeginObject(uint32_t number);
  void EndObject();

  // A whole object whose body is `body`.
  void WriteObject(uint32_t number, std::string_view body);

  // Raw bytes into the file (inside an object, or a stream's data).
  void Write(std::string_view bytes);
  void Write(const uint8_t* bytes, size_t length);

  // Ends the update: its cross-reference section and a trailer naming
  // `root` and `info`, then flushes. 0 with a reason when any write of the
  // update failed; the update is then incomplete and `Rollback` cuts it off.
  int EndUpdate(uint32_t root, uint32_t info, std::string& error);

  // Bytes of the file after the last complete update (0 before the first).
  uint64_t CompleteLength() const { return completeLength_; }

  // Forgets the objects of an update that failed, so that the next update
  // starts from the last complete one; the caller truncates the file.
  void Rollback();

  bool Failed() const { return failed_; }

 private:
  struct Entry {
    uint32_t number;
    uint64_t offset;
  };

  void Header();

  std::FILE* out_;
  uint64_t written_ = 0;         // bytes given to the file so far
  uint64_t completeLength_ = 0;  // after the last complete update
  uint64_t previousXref_ = 0;    // offset of the last complete section; 0 none
  uint32_t nextObject_ = 1;
  uint32_t completeNextObject_ = 1;
  std::vector<Entry> update_;  // objects of the update being written
  std::string fileId_;         // 32 hex digits, the same in every trailer
  bool failed_ = false;
  int errorNumber_ = 0;
};

// A PDF string literal of `text` with its special characters escaped.
std::string PdfLiteral(std::string_view text);

// A number with at most `decimals` decimals, no exponent, no trailing zeros.
std::string PdfNumber(double value, int decimals = 4);

}  // namespace kvrdoc
