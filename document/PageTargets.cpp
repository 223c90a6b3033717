#include "PageTargets.h"

#include <cstdio>
#include <new>
#include <utility>

#include "OutputFile.h"
#include "PagePattern.h"
#include "DocumentPages.h"
#include "PageOcr.h"

namespace kvrdoc {
namespace {

// One image file per page: the -o file, or the pattern's name for the page.
class ImageFilePages final : public PageTarget {
 public:
  ImageFilePages(const OutputRequest& request)
      : format_(request.format),
        jpegQuality_(request.jpegQuality.value_or(kDefaultJpegQuality)),
        path_(request.path),
        pattern_(request.pagePattern) {}

  // Standard output is taken at once, before anything else is printed.
  int Prepare(std::string& error) {
    if (pattern_.empty() && path_ == "-") return output_.Open(path_, error);
    return 1;
  }

  ImageWriter* BeginPage(int64_t page, const PageDescription& image,
                         std::string& error) override {
    writer_ = CreateImageWriter(format_, jpegQuality_);
    if (writer_ == nullptr) {
      error = FormatAvailable(format_) ? "out of memory" : FormatUnavailableText(format_);
      return nullptr;
    }
    if (!output_.IsStandardOutput() && !output_.Open(PageName(page), error)) return nullptr;
    writer_->SetFileName(output_.IsStandardOutput() ? "standard output" : PageName(page));
    if (!writer_->Begin(output_.Stream(), image)) {
      error = writer_->ErrorText();
      return nullptr;
    }
    return writer_.get();
  }

  int EndPage(std::string& error) override {
    if (!writer_->Finish()) {
      error = writer_->ErrorText();
      DiscardPage();
      return 0;
    }
    writer_.reset();
    return output_.Commit(error);
  }

  void DiscardPage() override {
    writer_.reset();
    output_.Discard();
  }

  int EndBatch(std::string&) override { return 1; }

  std::string PageName(int64_t page) const override {
    return pattern_.empty() ? path_ : PagePath(pattern_, page);
  }

  bool ToStandardOutput() const override { return pattern_.empty() && path_ == "-"; }

 private:
  ImageFormat format_;
  int jpegQuality_;
  std::string path_;
  std::string pattern_;
  OutputFile output_;
  std::unique_ptr<ImageWriter> writer_;
};

// A pattern of document names: each page is a document of its own. With a
// text file beside them, each page is read once, for its document's text
// layer and for the text file.
class DocumentFilePerPage final : public PageTarget {
 public:
  explicit DocumentFilePerPage(const OutputRequest& request)
      : request_(request), reads_(!request.ocrLanguages.empty() || !request.textPath.empty()) {
    request_.textPath.clear();
  }

  // Refuses a missing OCR language before the first page, and opens the
  // text file.
  int Prepare(const std::string& textPath, std::string& error) {
    std::string languages = request_.ocrLanguages;
    if (languages.empty() && !textPath.empty()) languages = kDefaultOcrLanguages;
    if (!languages.empty() && !CheckOcrLanguages(languages, error)) return 0;
    if (textPath.empty()) return 1;
    text_ = std::make_unique<PageTextFile>();
    return text_->Open(textPath, error);
  }

  ImageWriter* BeginPage(int64_t page, const PageDescription& image,
                         std::string& error) override {
    OutputRequest single = request_;
    single.path = PagePath(request_.pagePattern, page);
    single.pagePattern.clear();
    current_ = CreateDocumentPages(single, error, text_.get());
    if (current_ == nullptr) return nullptr;
    return current_->BeginPage(page, image, error);
  }
  // With OCR a page's document is ended when the next page is (or with the
  // batch), so that the page is read while the next one scans; a failure
  // of that page is told then. The text file takes the pages in order: the
  // page before is in it before this one is read.
  int EndPage(std::string& error) override {
    std::unique_ptr<PageTarget> done = std::move(current_);
    if (text_ && !EndPrevious(error)) {
      done->DiscardPage();
      std::string ignored;
      done->EndBatch(ignored);
      return 0;
    }
    if (!done->EndPage(error)) {
      std::string ignored;
      done->EndBatch(ignored);
      return 0;
    }
    const int earlier = EndPrevious(error);
    previous_ = std::move(done);
    if (!reads_) return earlier && EndPrevious(error);
    return earlier;
  }
  void DiscardPage() override {
    if (current_) current_->DiscardPage();
  }
  int EndBatch(std::string& error) override {
    const int pages = EndPrevious(error);
    if (!text_) return pages;
    std::string reason;
    const int text = text_->End(reason);
    if (pages && !text) error = reason;
    return pages && text;
  }
  std::string PageName(int64_t page) const override {
    return PagePath(request_.pagePattern, page);
  }
  bool ToStandardOutput() const override { return false; }

 private:
  int EndPrevious(std::string& error) {
    if (!previous_) return 1;
    const std::unique_ptr<PageTarget> previous = std::move(previous_);
    return previous->EndBatch(error);
  }

  OutputRequest request_;
  bool reads_;  // whether the pages are read (OCR)
  std::unique_ptr<PageTextFile> text_;
  std::unique_ptr<PageTarget> current_;
  std::unique_ptr<PageTarget> previous_;  // the page still being read
};

// The rows of a page for two writers their targets have begun (and will
// finish): the page's own file and the OCR of the text file beside it.
class RowsToBoth final : public ImageWriter {
 public:
  RowsToBoth(ImageWriter& first, ImageWriter& second) : first_(first), second_(second) {}
  int Begin(std::FILE*, const PageDescription&) override {
    return Fail("the page's writers are begun by their targets");
  }
  int WriteRow(const uint8_t* row) override {
    if (!first_.WriteRow(row)) return Fail(first_.ErrorText());
    return second_.WriteRow(row) ? 1 : Fail(second_.ErrorText());
  }
  int Finish() override { return 1; }

 private:
  ImageWriter& first_;
  ImageWriter& second_;
};

// Pages into files of their own (images, or a text file per page) and the
// recognised text of every page into one text file beside them.
class TextBeside final : public PageTarget {
 public:
  TextBeside(std::unique_ptr<PageTarget> pages, std::unique_ptr<PageTarget> text)
      : pages_(std::move(pages)), text_(std::move(text)) {}

  ImageWriter* BeginPage(int64_t page, const PageDescription& image,
                         std::string& error) override {
    ImageWriter* own = pages_->BeginPage(page, image, error);
    if (own == nullptr) return nullptr;
    ImageWriter* read = text_->BeginPage(page, image, error);
    if (read == nullptr) {
      pages_->DiscardPage();
      return nullptr;
    }
    both_ = std::unique_ptr<ImageWriter>(new (std::nothrow) RowsToBoth(*own, *read));
    if (both_ == nullptr) {
      DiscardPage();
      error = "out of memory for the page";
    }
    return both_.get();
  }

  int EndPage(std::string& error) override {
    both_.reset();
    if (!pages_->EndPage(error)) {
      text_->DiscardPage();
      return 0;
    }
    return text_->EndPage(error);
  }

  void DiscardPage() override {
    both_.reset();
    pages_->DiscardPage();
    text_->DiscardPage();
  }

  int EndBatch(std::string& error) override {
    const int pages = pages_->EndBatch(error);
    std::string reason;
    const int text = text_->EndBatch(reason);
    if (pages && !text) error = reason;
    return pages && text;
  }

  std::string PageName(int64_t page) const override { return pages_->PageName(page); }

  bool ToStandardOutput() const override { return pages_->ToStandardOutput(); }

 private:
  std::unique_ptr<PageTarget> pages_;
  std::unique_ptr<PageTarget> text_;
  std::unique_ptr<ImageWriter> both_;
};

// The target of the pages themselves, with OCR only where a document
// holds the text.
std::unique_ptr<PageTarget> CreatePagesTarget(const OutputRequest& request, std::string& error) {
  if (FormatHoldsPages(request.format) && request.pagePattern.empty()) {
    return CreateDocumentPages(request, error);
  }
  if (FormatHoldsPages(request.format)) {
    auto target = std::make_unique<DocumentFilePerPage>(request);
    if (!target->Prepare(request.textPath, error)) return nullptr;
    return target;
  }
  if (!request.ocrLanguages.empty()) {
    error = "OCR puts the text into a PDF or a text file (-o FILE.pdf, -o FILE.txt, or --text "
            "FILE beside the " + std::string(FormatName(request.format)) + " pages)";
    return nullptr;
  }
  auto target = std::make_unique<ImageFilePages>(request);
  if (!target->Prepare(error)) return nullptr;
  return target;
}

}  // namespace

std::unique_ptr<PageTarget> CreatePageTarget(const OutputRequest& request, std::string& error) {
  // Where the pages go is checked before anything is scanned: a directory,
  // another kind of file or a missing folder fails here, not after page 1.
  try {
    const std::string first =
        request.pagePattern.empty() ? request.path : PagePath(request.pagePattern, 1);
    if (!OutputFile::Check(first, error)) return nullptr;
    if (!request.textPath.empty() && !OutputFile::Check(request.textPath, error)) return nullptr;
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return nullptr;
  }
  // PDFs take the text file themselves: one document holds it beside its
  // pages, a document per page shares it.
  const bool oneDocument = FormatHoldsPages(request.format) && request.pagePattern.empty();
  if (request.textPath.empty() || oneDocument || request.format == ImageFormat::Pdf) {
    return CreatePagesTarget(request, error);
  }
  // A file per page, and the text of them all into one text file.
  OutputRequest pages = request;
  pages.textPath.clear();
  if (!FormatHoldsPages(request.format)) pages.ocrLanguages.clear();
  OutputRequest text;
  text.format = ImageFormat::Text;
  text.path = request.textPath;
  text.ocrLanguages = request.ocrLanguages;
  std::unique_ptr<PageTarget> textTarget = CreateDocumentPages(text, error);
  if (textTarget == nullptr) return nullptr;
  std::unique_ptr<PageTarget> pagesTarget = CreatePagesTarget(pages, error);
  if (pagesTarget == nullptr) return nullptr;
  return std::make_unique<TextBeside>(std::move(pagesTarget), std::move(textTarget));
}

}  // namespace kvrdoc
