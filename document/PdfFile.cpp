/*
 * Counts the bytes handed to the stream and uses the counts as object offsets in a cross-reference
 * table. BeginObject notes an object's number and offset, Write adds bytes, and EndUpdate turns
 * the notes into a section linked to the previous one. The first write error sticks: later writes
 * do nothing and EndUpdate reports it, so callers need not check each write. Rollback must then
 * run before another update can succeed.
 */
#include "PdfFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>

namespace kvrdoc {
namespace {

// Version 1.7; the comment's high bytes mark the file as binary.
constexpr std::string_view kHeader = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";

std::string NewFileId() {
  std::random_device entropy;
  std::seed_seq seed{entropy(), entropy(), entropy(),
                     static_cast<unsigned>(
                         std::chrono::steady_clock::now().time_since_epoch().count())};
  std::mt19937_64 random(seed);
  char hex[33];
  std::snprintf(hex, sizeof hex, "%016llx%016llx", static_cast<unsigned long long>(random()),
                static_cast<unsigned long long>(random()));
  return hex;
}

}  // namespace

void PdfFile::Header() {
  // Kept across a Rollback to an empty file, where the header is written a second time.
  if (fileId_.empty()) fileId_ = NewFileId();
  Write(kHeader);
}

void PdfFile::Write(const uint8_t* bytes, size_t length) {
  if (failed_ || length == 0) return;
  if (std::fwrite(bytes, 1, length, out_) != length) {
    failed_ = true;
    errorNumber_ = errno;
    return;
  }
  written_ += length;
}

void PdfFile::Write(std::string_view bytes) {
  Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void PdfFile::BeginObject(uint32_t number) {
  // The header must come before the offset is taken: its 15 bytes put the first object at 15, not
  // 0.
  if (written_ == 0) Header();
  update_.push_back({number, written_});
  Write(std::to_string(number) + " 0 obj\n");
}

void PdfFile::EndObject() {
  Write("\nendobj\n");
}

void PdfFile::WriteObject(uint32_t number, std::string_view body) {
  BeginObject(number);
  Write(body);
  EndObject();
}

int PdfFile::EndUpdate(uint32_t root, uint32_t info, std::string& error) {
  // One subsection per run of consecutive object numbers.
  std::sort(update_.begin(), update_.end(),
            [](const Entry& a, const Entry& b) { return a.number < b.number; });
  const uint64_t xref = written_;
  std::string table = "xref\n";
  // Object 0 heads the list of free objects and is listed once, in the first section.
  if (previousXref_ == 0) table += "0 1\n0000000000 65535 f\r\n";
  for (size_t i = 0; i < update_.size();) {
    size_t run = i + 1;
    while (run < update_.size() && update_[run].number == update_[run - 1].number + 1) ++run;
    // Objects 1, 2, 3 and 7 give the subsections "1 3" and "7 1".
    table += std::to_string(update_[i].number) + " " + std::to_string(run - i) + "\n";
    for (; i < run; ++i) {
      char line[21];
      // An entry must be exactly 20 bytes, line end included, because readers compute its
      // position.
      std::snprintf(line, sizeof line, "%010llu 00000 n\r\n",
                    static_cast<unsigned long long>(update_[i].offset));
      table += line;
    }
  }
  table += "trailer\n<< /Size " + std::to_string(nextObject_) + " /Root " +
           std::to_string(root) + " 0 R /Info " + std::to_string(info) + " 0 R /ID [<" +
           fileId_ + "> <" + fileId_ + ">]";
  if (previousXref_ != 0) table += " /Prev " + std::to_string(previousXref_);
  table += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  Write(table);
  if (!failed_ && std::fflush(out_) != 0) {
    failed_ = true;
    errorNumber_ = errno;
  }
  if (failed_) {
    error = std::strerror(errorNumber_ != 0 ? errorNumber_ : EIO);
    return 0;
  }
  // Moved only after a successful flush, so a failed update leaves the marks Rollback returns to.
  previousXref_ = xref;
  completeLength_ = written_;
  completeNextObject_ = nextObject_;
  update_.clear();
  return 1;
}

void PdfFile::Rollback() {
  std::clearerr(out_);
  written_ = completeLength_;
  nextObject_ = completeNextObject_;
  update_.clear();
  failed_ = false;
  errorNumber_ = 0;
}

std::string PdfLiteral(std::string_view text) {
  std::string literal = "(";
  for (const char c : text) {
    if (c == '(' || c == ')' || c == '\\') literal += '\\';
    literal += c;
  }
  return literal + ")";
}

// 595.2000 becomes "595.2" and 72.0000 becomes "72"; without a decimal point zeros stay, as in
// "100".
std::string PdfNumber(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string number = text;
  if (number.find('.') != std::string::npos) {
    while (number.back() == '0') number.pop_back();
    if (number.back() == '.') number.pop_back();
  }
  // A tiny negative value such as -0.00001 rounds to "-0.0000" and is trimmed to "-0".
  if (number == "-0") number = "0";
  return number;
}

}  // namespace kvrdoc
