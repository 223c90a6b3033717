// One page encoded in a document format onto a stream: JPEG and PNG through
// their image writers, PDF as a one-page document written when the page is
// complete.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "ScannerFacts.h"
#include "document/ImageWriter.h"
#include "document/SpooledPdf.h"

namespace kvrscand {

// PDF pages and JPEG documents are JPEG at this quality.
constexpr int kJpegQuality = 85;

class PageEncoding {
 public:
  // Begins the page on `out`. Null with `error` set when the format cannot
  // be written.
  static std::unique_ptr<PageEncoding> Begin(DocumentFormat format,
                                             const kvrdoc::PageDescription& page, std::FILE* out,
                                             std::string& error);

  // The writer that takes the page's rows (finished by the scan).
  kvrdoc::ImageWriter& Writer() { return *writer_; }

  // Completes the document on the stream after the writer has finished.
  int Finish(std::string& error);

 private:
  std::FILE* out_ = nullptr;
  std::unique_ptr<kvrdoc::ImageWriter> image_;
  std::unique_ptr<kvrdoc::SpooledPdf> pdf_;
  kvrdoc::ImageWriter* writer_ = nullptr;
};

}  // namespace kvrscand
