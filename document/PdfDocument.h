// A PDF document of scanned pages, written in one pass: each page is
// appended as an update of its own (PdfFile.h) when it is done, so the file
// is a complete PDF of the pages so far after every page, and a page's bytes
// do not depend on how many came before it.
//
// Each page is one image the size of the scanned area at its resolution (A4
// is 595 x 842 points at any dpi), DeviceGray or DeviceRGB, stored as it was
// encoded (PdfPageImage.h). Recognised words go over it as invisible text
// (render mode 3) in an embedded font, each word on its box and scaled to
// its width, so the page can be searched, selected and copied.
//
// Archival documents (PDF/A-2b) also carry XMP metadata identifying them
// that agrees with the document information, and an sRGB output intent with
// its ICC profile embedded; nothing in the document is encrypted or
// transparent either way.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "PageText.h"
#include "PdfPageImage.h"

namespace kvrdoc {

struct PdfSettings {
  int jpegQuality = 0;    // page images as JPEG at this quality; 0 lossless (Flate)
  bool archival = true;   // PDF/A-2b
  std::string creator;    // the program, for the document information ("kvrscan 1.0.0")
};

class PdfDocument {
 public:
  virtual ~PdfDocument() = default;

  // Appends `page` with `text`'s words over it (none without OCR) as one
  // update. On 0 (`error` says why) the file may end in the failed update's
  // bytes: the owner cuts it back to CompleteLength().
  virtual int AppendPage(const EncodedPage& page, const PageText& text, std::string& error) = 0;

  virtual int PageCount() const = 0;

  // Bytes of the document after the last complete page.
  virtual uint64_t CompleteLength() const = 0;
};

// Whether this build can write PDF (zlib; JPEG pages need libjpeg).
bool PdfAvailable();

// Whether this build can write archival PDF (it has the sRGB profile).
bool PdfArchivalAvailable();

// A new empty document written to `out`, an empty file owned by the caller.
std::unique_ptr<PdfDocument> CreatePdfDocument(std::FILE* out, const PdfSettings& settings,
                                               std::string& error);

}  // namespace kvrdoc
