// The pages of a batch into one document: a PDF that gains a page per scan,
// a text file of the recognised text, or both. With OCR, page n is read on
// the OCR thread (and then appended) while page n+1 is scanned; without it a
// page is appended as soon as its rows are in. The document is made visible
// under its name with its first page and is a complete document of the
// pages so far after every page; a page that fails to be appended is cut
// off again, so the pages before it stay.
#pragma once

#include <memory>
#include <string>

#include "OutputFile.h"
#include "PageTargets.h"

namespace kvrdoc {

// The recognised text of pages into one text file, a form feed between
// pages; visible under its name with its first page.
class PageTextFile {
 public:
  int Open(const std::string& path, std::string& error);

  // Appends the text of the next page (on the OCR thread). 0 with a reason
  // that tells what the file keeps.
  int Append(const std::string& text, std::string& error);

  // Keeps the file when it holds a page, removes it otherwise.
  int End(std::string& error);

 private:
  std::string path_;
  OutputFile file_;
  int pages_ = 0;
};

// The target for a request whose format holds pages (PDF, text). Null with
// a reason in `error` (an OCR language missing, the file not creatable).
// With `sharedText`, every page is read and its text goes into that file
// (owned by the caller, which gives the pages in order and ends it); the
// request's own text file is then unused, and the PDF has a text layer only
// when the request asks for OCR.
std::unique_ptr<PageTarget> CreateDocumentPages(const OutputRequest& request, std::string& error,
                                                PageTextFile* sharedText = nullptr);

}  // namespace kvrdoc
