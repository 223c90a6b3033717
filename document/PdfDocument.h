// A PDF document of scanned pages. Each page is one image the size of the
// scanned area at its resolution (so A4 is 595 x 842 points at any dpi),
// embedded losslessly (Flate) or as JPEG.
// Grey stays DeviceGray, colour is DeviceRGB; 16-bit scans are reduced to 8
// bits. A page's image is encoded as its rows arrive into a spool file, so
// no page is ever held in memory; Save writes the whole document, with every
// page finished so far, through the PDF library.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "ImageWriter.h"

namespace kvrdoc {

class PdfDocument {
 public:
  virtual ~PdfDocument() = default;

  // Starts a page of `image`'s size and resolution. The returned writer takes
  // its rows (Begin has been called; the caller writes the rows and calls
  // Finish); it stays valid until EndPage or DiscardPage. Null on failure.
  virtual ImageWriter* BeginPage(const PageDescription& image) = 0;

  // Adds the page whose writer has finished to the document.
  virtual int EndPage() = 0;

  // Drops the page begun last (a cancelled or failed scan).
  virtual void DiscardPage() = 0;

  // Writes the document with its finished pages to `file` (from its start;
  // the file belongs to the caller).
  virtual int Save(std::FILE* file) = 0;

  virtual int PageCount() const = 0;

  const std::string& ErrorText() const { return error_; }

 protected:
  int Fail(std::string reason) {
    error_ = std::move(reason);
    return 0;
  }

  std::string error_;
};

// Whether this build can write PDF (it has the PDF library and libjpeg).
bool PdfAvailable();

// A new empty document whose page images are Flate-compressed, or JPEG at
// `jpegQuality` (1 to 100) when it is above 0. Null when PDF is not
// available or the spool file cannot be created; `error` then says why.
std::unique_ptr<PdfDocument> CreatePdfDocument(int jpegQuality, std::string& error);

}  // namespace kvrdoc
