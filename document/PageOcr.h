// Optical character recognition of a page with Tesseract (its C++ library,
// the data of each language from the tesseract-ocr-LANG package): the words
// with their boxes and the page's text. Languages are Tesseract's codes,
// several joined with '+' ("eng+deu").
#pragma once

#include <memory>
#include <string>

#include "Page.h"
#include "PageText.h"

namespace kvrdoc {

// The languages when none are named.
constexpr const char* kDefaultOcrLanguages = "eng";

// Whether this build can recognise text (it has Tesseract and the glyphless
// font of the PDF text layer).
bool OcrAvailable();

// Checks that every language of `languages` is one Tesseract knows and that
// its data is installed. 0 with one line in `error` otherwise, naming the
// package to install for a missing one.
int CheckOcrLanguages(const std::string& languages, std::string& error);

class PageOcr {
 public:
  virtual ~PageOcr() = default;

  // Reads `page` (any layout a page is delivered in). 0 with a reason when
  // Tesseract fails.
  virtual int Read(const PageImage& page, PageText& text, std::string& error) = 0;
};

// A reader of `languages` (already checked). Null with a reason on failure.
std::unique_ptr<PageOcr> CreatePageOcr(const std::string& languages, std::string& error);

}  // namespace kvrdoc
