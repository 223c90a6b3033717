#include "PageTargets.h"

#include <new>

#include "OutputFile.h"
#include "PagePattern.h"
#include "PdfDocument.h"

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

// One PDF for every page. After each page the whole document is written to a
// temporary file and renamed over the path, so the file on disk is always a
// complete PDF of the pages finished so far. Standard output cannot be
// rewritten: there the document is written once, when the batch ends.
class PdfPages final : public PageTarget {
 public:
  PdfPages(const OutputRequest& request, std::unique_ptr<PdfDocument> document)
      : path_(request.path), document_(std::move(document)) {}

  int Prepare(std::string& error) {
    if (path_ == "-") return output_.Open(path_, error);
    return 1;
  }

  ImageWriter* BeginPage(int64_t, const PageDescription& image, std::string& error) override {
    writer_ = document_->BeginPage(image);
    if (writer_ == nullptr) error = document_->ErrorText();
    return writer_;
  }

  int EndPage(std::string& error) override {
    const bool finished = writer_->Finish() == 1;
    if (!finished) error = writer_->ErrorText();
    writer_ = nullptr;
    if (!finished) {
      document_->DiscardPage();
      return 0;
    }
    if (!document_->EndPage()) {
      error = document_->ErrorText();
      return 0;
    }
    return path_ == "-" ? 1 : Save(error);
  }

  void DiscardPage() override {
    writer_ = nullptr;
    document_->DiscardPage();
  }

  int EndBatch(std::string& error) override {
    if (path_ != "-" || document_->PageCount() == 0) return 1;
    return Save(error);
  }

  std::string PageName(int64_t) const override { return path_; }

  bool ToStandardOutput() const override { return path_ == "-"; }

 private:
  int Save(std::string& error) {
    if (!output_.IsStandardOutput() && !output_.Open(path_, error)) return 0;
    if (!document_->Save(output_.Stream())) {
      error = document_->ErrorText();
      output_.Discard();
      return 0;
    }
    return output_.Commit(error);
  }

  std::string path_;
  std::unique_ptr<PdfDocument> document_;
  ImageWriter* writer_ = nullptr;
  OutputFile output_;
};

// A pattern of PDF names: each page is a document of its own.
class PdfFilePerPage final : public PageTarget {
 public:
  explicit PdfFilePerPage(const OutputRequest& request) : request_(request) {}
  ImageWriter* BeginPage(int64_t page, const PageDescription& image,
                         std::string& error) override {
    OutputRequest single = request_;
    single.path = PagePath(request_.pagePattern, page);
    single.pagePattern.clear();
    std::unique_ptr<PdfDocument> document =
        CreatePdfDocument(request_.jpegQuality.value_or(0), error);
    if (document == nullptr) return nullptr;
    current_ = std::make_unique<PdfPages>(single, std::move(document));
    return current_->BeginPage(page, image, error);
  }
  int EndPage(std::string& error) override { return current_->EndPage(error); }
  void DiscardPage() override {
    if (current_) current_->DiscardPage();
  }
  int EndBatch(std::string&) override { return 1; }
  std::string PageName(int64_t page) const override {
    return PagePath(request_.pagePattern, page);
  }
  bool ToStandardOutput() const override { return false; }

 private:
  OutputRequest request_;
  std::unique_ptr<PdfPages> current_;
};
}  // namespace

std::unique_ptr<PageTarget> CreatePageTarget(const OutputRequest& request, std::string& error) {
  if (FormatHoldsPages(request.format) && request.pagePattern.empty()) {
    std::unique_ptr<PdfDocument> document =
        CreatePdfDocument(request.jpegQuality.value_or(0), error);
    if (document == nullptr) return nullptr;
    auto target = std::make_unique<PdfPages>(request, std::move(document));
    if (!target->Prepare(error)) return nullptr;
    return target;
  }
  if (FormatHoldsPages(request.format)) {
    return std::make_unique<PdfFilePerPage>(request);
  }
  auto target = std::make_unique<ImageFilePages>(request);
  if (!target->Prepare(error)) return nullptr;
  return target;
}

}  // namespace kvrdoc
