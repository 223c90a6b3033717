/*
 * Decides whether a file can serve as the document on the glass, and parses its PNM header without
 * reading the samples. Opening comes first and yields the file length, against which the header's
 * declared size is then checked. Header fields are read one after another from the same stream,
 * and resolution comments met on the way override the caller's default. On success the stream
 * stands at the first sample byte, ready for the loader. Failures are reported as a short text in
 * problem, not by exceptions of their own.
 */
#include "PnmFile.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include "Flatbed.h"

namespace kvrsim {
namespace {

// With both sides at most 100000, the size products stay far inside 64 bits and the dimensions fit
// uint32_t.
constexpr uint64_t kMaxDimension = 100000;
constexpr uint64_t kMaxSampleBytes = 1ull << 30;  // 1 GiB of samples at most
// Also the base of a marker: kMaxDpi + 1 stands for a resolution that was given but is unusable.
constexpr uint64_t kMaxDpi = 100000;

// The value of a "resolution N dpi" comment (the text after '#'), or 0 when
// the comment says something else; N above kMaxDpi comes back as is.
uint64_t ResolutionComment(std::string_view text) {
  // Captures text by reference, so each call shortens the view being parsed.
  const auto skipSpace = [&text] {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
      text.remove_prefix(1);
  };
  skipSpace();
  constexpr std::string_view kWord = "resolution";
  if (!text.starts_with(kWord)) return 0;
  text.remove_prefix(kWord.size());
  // A space must follow the word, so "resolutions 300 dpi" is an ordinary comment.
  if (text.empty() || !std::isspace(static_cast<unsigned char>(text.front()))) return 0;
  skipSpace();
  uint64_t dpi = 0;
  int digits = 0;
  while (!text.empty() && std::isdigit(static_cast<unsigned char>(text.front()))) {
    // Nine digits cannot overflow the number; a longer one is reported as out of range at once,
    // without looking at the rest.
    if (++digits > 9) return kMaxDpi + 1;
    dpi = dpi * 10 + static_cast<uint64_t>(text.front() - '0');
    text.remove_prefix(1);
  }
  if (digits == 0 || text.empty() || !std::isspace(static_cast<unsigned char>(text.front())))
    return 0;
  skipSpace();
  constexpr std::string_view kUnit = "dpi";
  if (!text.starts_with(kUnit)) return 0;
  text.remove_prefix(kUnit.size());
  skipSpace();
  // Text after the unit makes it an ordinary comment: "resolution 600 dpi" gives 600, "resolution
  // 600 dpi scan" gives 0. A stated 0 dpi must not look like no comment, so it becomes kMaxDpi + 1
  // and ReadPnmHeader refuses it.
  return text.empty() ? (dpi == 0 ? kMaxDpi + 1 : dpi) : 0;
}

// Reads one decimal header field, skipping whitespace and comments; a
// resolution comment on the way sets *commentDpi.
bool ReadField(std::istream& in, uint64_t* value, uint64_t* commentDpi) {
  int c = in.get();
  while (c != EOF) {
    if (c == '#') {
      std::string comment;
      c = in.get();
      // At most 256 characters are kept, so a huge comment cannot fill memory; the rest of the
      // line is skipped.
      while (c != EOF && c != '\n' && c != '\r' && comment.size() < 256) {
        comment += static_cast<char>(c);
        c = in.get();
      }
      while (c != EOF && c != '\n' && c != '\r') c = in.get();
      // Of several resolution comments the last one wins; other comments leave the value alone.
      if (const uint64_t dpi = ResolutionComment(comment); dpi != 0) *commentDpi = dpi;
    } else if (std::isspace(c)) {
      c = in.get();
    } else {
      break;
    }
  }
  if (c == EOF || !std::isdigit(c)) return false;
  uint64_t number = 0;
  int digits = 0;
  while (c != EOF && std::isdigit(c)) {
    if (++digits > 9) return false;  // far beyond any valid field
    number = number * 10 + static_cast<uint64_t>(c - '0');
    c = in.get();
  }
  // Exactly one whitespace character ends the field.
  if (c == EOF || !std::isspace(c)) return false;
  *value = number;
  // The terminator is already consumed and nothing after it is. After the maximum value the next
  // byte is the first sample, even if it looks like a space or '#'.
  return true;
}

// The most pixels of `mm` at `dpi`, as a scan of the whole glass has them.
uint64_t PixelsOfMm(double mm, double dpi) {
  // Rounds down to whole pixels: 307 mm at 300 dpi is 3625.98, so 3625 pixels fit.
  return static_cast<uint64_t>(std::floor(mm * dpi / 25.4));
}

// Prints 300 as "300", where std::to_string would give "300.000000".
std::string DpiText(double dpi) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", dpi);
  return text;
}

}  // namespace

// On success the stream is open in binary mode at its start and fileBytes holds the length; on
// failure problem says why.
bool OpenDocumentFile(const std::string& path, std::ifstream& in, uint64_t& fileBytes,
                      std::string& problem) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error) {
    problem = "cannot open: " + error.message();
    return false;
  }
  if (std::filesystem::is_directory(status)) {
    problem = "is a directory";
    return false;
  }
  // A FIFO or device would block or never end: only a file of known length.
  if (!std::filesystem::is_regular_file(status)) {
    problem = "not a regular file";
    return false;
  }
  fileBytes = std::filesystem::file_size(path, error);
  if (error) {
    problem = "cannot open: " + error.message();
    return false;
  }
  // Cleared so that a failed open does not report an error left by an earlier call.
  errno = 0;
  in.open(path, std::ios::binary);
  if (!in) {
    problem = std::string("cannot open: ") + (errno != 0 ? std::strerror(errno) : "unknown error");
    return false;
  }
  return true;
}

bool ReadPnmHeader(std::istream& in, uint64_t fileBytes, double defaultDpi, PnmHeader& header,
                   std::string& problem) {
  char magic[2] = {};
  if (!in.read(magic, 2) || magic[0] != 'P' || (magic[1] != '5' && magic[1] != '6')) {
    problem = "not a binary PNM";
    return false;
  }
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t maxval = 0;
  uint64_t commentDpi = 0;
  if (!ReadField(in, &width, &commentDpi)) {
    problem = "bad header: no width";
    return false;
  }
  if (!ReadField(in, &height, &commentDpi)) {
    problem = "bad header: no height";
    return false;
  }
  if (!ReadField(in, &maxval, &commentDpi)) {
    problem = "bad header: no maximum value";
    return false;
  }
  if (width == 0 || height == 0) {
    problem = "bad header: an empty image";
    return false;
  }
  if (width > kMaxDimension || height > kMaxDimension) {
    problem = "too large: more than " + std::to_string(kMaxDimension) + " pixels a side";
    return false;
  }
  // A maximum of 0 would make the loader divide by zero, and samples take at most two bytes.
  if (maxval == 0 || maxval > 65535) {
    problem = "bad header: maximum value " + std::to_string(maxval) + " (1 to 65535)";
    return false;
  }
  // Must precede the glass check, which would otherwise work with the out-of-range marker as a
  // real resolution.
  if (commentDpi > kMaxDpi) {
    problem = "resolution out of range: the header's resolution comment (1 to " +
              std::to_string(kMaxDpi) + " dpi)";
    return false;
  }
  header.width = static_cast<uint32_t>(width);
  header.height = static_cast<uint32_t>(height);
  header.channels = magic[1] == '6' ? 3 : 1;
  header.maxval = static_cast<uint32_t>(maxval);
  // The maximum value sets the sample size for the whole file: 255 means one byte, 256 means two.
  header.bytesPerSample = maxval > 255 ? 2 : 1;
  header.dpi = commentDpi != 0 ? static_cast<double>(commentDpi) : defaultDpi;
  // A document larger than the glass cannot lie on it; refused before its
  // samples are read, whatever the header declares.
  if (width > PixelsOfMm(flatbed::kGlassWidthMm, header.dpi) ||
      height > PixelsOfMm(flatbed::kGlassLengthMm, header.dpi)) {
    problem = "too large: " + std::to_string(width) + " x " + std::to_string(height) +
              " pixels at " + DpiText(header.dpi) + " dpi, larger than the glass (" +
              DpiText(flatbed::kGlassWidthMm) + " x " + DpiText(flatbed::kGlassLengthMm) +
              " mm)";
    return false;
  }
  // Fitting the glass does not bound the memory: at 2400 dpi a full glass in 8-bit colour takes
  // about 2.6 billion bytes.
  if (header.RowBytes() * height > kMaxSampleBytes) {
    problem = "too large: more than 1 GiB of samples";
    return false;
  }
  // The position after the last field is the header's length; tellg gives -1 on failure.
  const std::streamoff headerBytes = in.tellg();
  if (headerBytes < 0) {
    problem = "cannot read the header";
    return false;
  }
  // The comparison keeps the unsigned subtraction from wrapping.
  const uint64_t dataBytes =
      fileBytes > static_cast<uint64_t>(headerBytes) ? fileBytes - static_cast<uint64_t>(headerBytes) : 0;
  // Only whole rows count: 89950 bytes at 900 a row make 99 rows, too few for a height of 100.
  // Extra bytes after the last row are accepted.
  const uint64_t rows = dataBytes / header.RowBytes();
  if (rows < height) {
    problem = "truncated: " + std::to_string(rows) + " of " + std::to_string(height) + " rows";
    return false;
  }
  return true;
}

// Returns an empty string when the file is acceptable. Without a resolution comment the glass
// check uses kDefaultDocumentDpi, so loading the same file at another dpi can end differently.
std::string CheckPnmDocument(const std::string& path) {
  std::ifstream in;
  uint64_t fileBytes = 0;
  std::string problem;
  PnmHeader header;
  if (OpenDocumentFile(path, in, fileBytes, problem)) ReadPnmHeader(in, fileBytes, kDefaultDocumentDpi, header, problem);
  return problem;
}

}  // namespace kvrsim
