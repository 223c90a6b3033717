// Reading a document file for the glass: a binary PNM (P5 grey, P6 colour,
// maxval 1..65535) whose header may carry the "# resolution N dpi" comment
// kvrscan writes. Each way a file can fail is told as a short reason, so that
// whoever picked the file (kvrscan, the SANE backend, the library's log) can
// say why it cannot be used.
#pragma once

#include <cstdint>
#include <istream>
#include <string>

namespace kvrsim {

// The resolution of a document whose header names none.
constexpr double kDefaultDocumentDpi = 300.0;

struct PnmHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;      // 1 (P5) or 3 (P6)
  uint32_t maxval = 0;
  uint32_t bytesPerSample = 0;  // 2 when maxval > 255, big-endian
  double dpi = 0;             // from the resolution comment, else the default given
  uint64_t RowBytes() const { return uint64_t{width} * channels * bytesPerSample; }
};

// Opens `path` for reading if it is a regular file and sets `fileBytes` to
// its length. On failure returns false with the reason in `problem`:
// "cannot open: <the system's text>", "is a directory", "not a regular file".
bool OpenDocumentFile(const std::string& path, std::ifstream& in, uint64_t& fileBytes,
                      std::string& problem);

// Reads the header from `in` (at the file's start) and checks it against the
// `fileBytes` the file holds, leaving `in` at the first sample. `defaultDpi`
// is the resolution when the header names none. On failure returns false with
// the reason: "not a binary PNM", "bad header: <what>", "truncated: R of H
// rows", "too large: ..." (more pixels a side than any image, larger than
// the glass at the document's resolution, more samples than memory allows),
// "resolution out of range: ...".
bool ReadPnmHeader(std::istream& in, uint64_t fileBytes, double defaultDpi, PnmHeader& header,
                   std::string& problem);

// The whole check without reading the samples: "" when `path` is a document
// the virtual scanner can put on its glass, else the reason.
std::string CheckPnmDocument(const std::string& path);

}  // namespace kvrsim
