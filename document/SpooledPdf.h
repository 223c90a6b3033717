// A PDF for a front end that names its file only once the document is
// complete: pages are appended, each as soon as it is done, to an anonymous
// temporary file, and Save copies the document out. Memory stays that of
// one page however many pages there are.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "ImageWriter.h"
#include "PdfDocument.h"

namespace kvrdoc {

class SpooledPdf {
 public:
  virtual ~SpooledPdf() = default;

  // Starts a page; the returned writer takes its rows (already begun; the
  // caller writes them and calls Finish). Null on failure (ErrorText).
  virtual ImageWriter* BeginPage(const PageDescription& image) = 0;

  // Appends the page whose writer has finished.
  virtual int EndPage() = 0;

  // Drops the page begun last.
  virtual void DiscardPage() = 0;

  // Copies the document of the pages so far to `file` (owned by the caller).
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

// JPEG pages at `jpegQuality` (1 to 100), lossless when 0; PDF/A-2b unless
// `settings.archival` is false. Null with a reason in `error`.
std::unique_ptr<SpooledPdf> CreateSpooledPdf(int jpegQuality, std::string& error,
                                             bool archival = true);

}  // namespace kvrdoc
