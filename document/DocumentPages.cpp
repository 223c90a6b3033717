/*
 * Collects scanned pages into one PDF, one text file or both, reading their text by OCR when
 * asked. BeginPage sets up writers that encode into memory, EndPage finishes them, and Append puts
 * the result into the files. With OCR, Append runs on the worker's thread while the next page is
 * scanned, so two EncodedPage buffers take turns, and a page's failure may only surface at the
 * next EndPage or at EndBatch. EndBatch must come last, as it waits for that final page and then
 * commits or discards the files.
 */
#include "DocumentPages.h"

#include <new>
#include <utility>

#include "OcrWorker.h"
#include "OutputFile.h"
#include "PageOcr.h"
#include "PdfDocument.h"
#include "PdfPageImage.h"

namespace kvrdoc {
namespace {

// Separates the pages of a text file, as pdftotext does.
constexpr std::string_view kPageBreak = "\f";

// What a failed page leaves: the `pages` before it.
std::string Kept(int pages) {
  // Added to error messages: 3 gives "; the 3 pages before it are kept", and 0 adds nothing.
  if (pages == 0) return "";
  return "; the " + std::to_string(pages) + " page" + (pages == 1 ? "" : "s") +
         " before it are kept";
}

int Gone(const OutputFile& file, std::string& error) {
  error = "'" + file.Path() + "' is no longer there (it or its folder was removed or " +
          "renamed); the batch stops";
  return 0;
}

class DocumentPages final : public PageTarget {
 public:
  // The text layer is left out only when a shared text file is given and the request names no OCR
  // languages; OCR then runs for the text file alone.
  DocumentPages(const OutputRequest& request, PageTextFile* sharedText)
      : request_(request), text_(sharedText), textLayer_(sharedText == nullptr ||
                                                         !request.ocrLanguages.empty()) {}

  int Prepare(std::string& error) {
    const bool pdf = request_.format == ImageFormat::Pdf;
    // Without a PDF, the text file is itself the output, so it takes the request's main path.
    const std::string textPath = pdf ? request_.textPath : request_.path;
    std::string languages = request_.ocrLanguages;
    // A text file needs OCR even if no languages were named. With neither languages nor a text
    // file, the list stays empty and no OCR worker is made.
    if (languages.empty() && (text_ != nullptr || !textPath.empty())) {
      languages = kDefaultOcrLanguages;
    }
    if (!languages.empty() && !CheckOcrLanguages(languages, error)) return 0;
    try {
      current_ = std::make_unique<EncodedPage>();
      inFlight_ = std::make_unique<EncodedPage>();
    } catch (const std::bad_alloc&) {
      error = "out of memory";
      return 0;
    }
    if (pdf) {
      if (!pdfFile_.Open(request_.path, error)) return 0;
      PdfSettings settings;
      settings.jpegQuality = request_.jpegQuality.value_or(0);
      settings.archival = request_.archival;
      settings.creator = request_.creator;
      pdf_ = CreatePdfDocument(pdfFile_.Stream(), settings, error);
      if (pdf_ == nullptr) return 0;
    }
    if (text_ == nullptr && !textPath.empty()) {
      if (!ownText_.Open(textPath, error)) return 0;
      text_ = &ownText_;
    }
    if (!languages.empty()) {
      ocr_ = std::make_unique<OcrWorker>();
      if (!ocr_->Start(languages, error)) return 0;
    }
    return 1;
  }

  // Chooses the writer by what is needed: the PDF encoder, the grey collector for OCR, or a
  // splitter feeding the same rows to both. Begin gets no stream because the results go to
  // current_ and grey_. writer_ is set only once Begin has succeeded, so EndPage refuses a page
  // that never started.
  ImageWriter* BeginPage(int64_t, const PageDescription& image, std::string& error) override {
    DiscardPage();
    if (pdf_) encoder_ = CreatePdfPageEncoder(request_.jpegQuality.value_or(0), *current_);
    if (ocr_) collector_ = CreateGreyCollector(grey_);
    if ((pdf_ && !encoder_) || (ocr_ && !collector_)) {
      error = "out of memory for the page";
      return nullptr;
    }
    ImageWriter* writer = encoder_ ? encoder_.get() : collector_.get();
    if (encoder_ && collector_) {
      splitter_ = CreateRowSplitter(*encoder_, *collector_);
      if (!splitter_) {
        error = "out of memory for the page";
        return nullptr;
      }
      writer = splitter_.get();
    }
    if (!writer->Begin(nullptr, image)) {
      error = writer->ErrorText();
      return nullptr;
    }
    writer_ = writer;
    return writer;
  }

  int EndPage(std::string& error) override {
    if (writer_ == nullptr) {
      error = "no page was begun";
      return 0;
    }
    const bool finished = writer_->Finish() == 1;
    // The error text is copied before DiscardPage destroys the writer that holds it.
    if (!finished) error = writer_->ErrorText();
    DiscardPage();
    if (!finished) return 0;
    if (!ocr_) return Append(*current_, PageText{}, error);
    // The page read before this one is appended by now, or has failed.
    if (!ocr_->Wait(error)) return 0;
    std::swap(current_, inFlight_);
    EncodedPage* page = inFlight_.get();
    return ocr_->Submit(std::move(grey_),
                        [this, page](const PageText& text, std::string& failure) {
                          return Append(*page, text, failure);
                        },
                        error);
  }

  void DiscardPage() override {
    writer_ = nullptr;
    // The splitter goes first because it was built on references to the other two writers.
    splitter_.reset();
    encoder_.reset();
    collector_.reset();
  }

  int EndBatch(std::string& error) override {
    int status = 1;
    // After this wait no Append is running, so pages_ and the files can be used from this thread.
    // A failure here doesn't skip the steps below: pages already appended are still committed, and
    // the first error is the one reported.
    if (ocr_ && !ocr_->Wait(error)) status = 0;
    std::string reason;
    if (pdfFile_.Stream() != nullptr) {
      // A document without pages is discarded rather than committed.
      if (pages_ == 0) {
        pdfFile_.Discard();
      } else if (!pdfFile_.Commit(reason) && status == 1) {
        error = reason;
        status = 0;
      }
    }
    // A shared text file is left open here, since other documents may still add to it.
    if (text_ == &ownText_ && !ownText_.End(reason) && status == 1) {
      error = reason;
      status = 0;
    }
    return status;
  }

  // The page number is ignored because all pages go into the same document.
  std::string PageName(int64_t) const override { return request_.path; }

  bool ToStandardOutput() const override { return request_.path == "-"; }

 private:
  // Puts a page that is done, with its text, into the document and the
  // text file (on the OCR thread when there is OCR).
  int Append(const EncodedPage& page, const PageText& text, std::string& error) {
    if (pdf_) {
      if (!pdfFile_.StillAtPath()) return Gone(pdfFile_, error);
      std::string reason;
      if (!pdf_->AppendPage(page, textLayer_ ? text : PageText{}, reason)) {
        std::string ignored;
        // Cuts off what the failed page had written, back to the length at which the document was
        // last complete. A failure of the cut itself goes unreported, so that the message keeps
        // the original reason.
        pdfFile_.TruncateTo(pdf_->CompleteLength(), ignored);
        error = "cannot write '" + request_.path + "': " + reason + Kept(pages_);
        return 0;
      }
      if (!pdfFile_.Publish(reason)) {
        error = reason + Kept(pages_);
        return 0;
      }
    }
    if (text_ != nullptr && !text_->Append(text.text, error)) return 0;
    // Counted last, so the messages above number only the pages before this one.
    ++pages_;
    return 1;
  }

  OutputRequest request_;
  OutputFile pdfFile_;
  PageTextFile ownText_;
  PageTextFile* text_;  // ownText_, one shared with other documents, or none
  bool textLayer_;      // whether the PDF holds the text read
  std::unique_ptr<PdfDocument> pdf_;
  std::unique_ptr<OcrWorker> ocr_;
  std::unique_ptr<EncodedPage> current_;   // the page being scanned
  std::unique_ptr<EncodedPage> inFlight_;  // the page being read
  PageImage grey_;
  std::unique_ptr<ImageWriter> encoder_;
  std::unique_ptr<ImageWriter> collector_;
  std::unique_ptr<ImageWriter> splitter_;
  ImageWriter* writer_ = nullptr;
  int pages_ = 0;  // pages in the document
};

}  // namespace

int PageTextFile::Open(const std::string& path, std::string& error) {
  path_ = path;
  return file_.Open(path, error);
}

int PageTextFile::Append(const std::string& text, std::string& error) {
  if (!file_.StillAtPath()) return Gone(file_, error);
  // The break goes before a page, not after it, so three pages get two breaks and the file doesn't
  // end with one. An empty page still gets its break, which keeps later pages at their right
  // number.
  std::string bytes = pages_ > 0 ? std::string(kPageBreak) : std::string();
  bytes += text;
  std::string reason;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_.Stream()) != bytes.size() ||
      !file_.Publish(reason)) {
    error = "cannot write '" + path_ + "'" + (reason.empty() ? "" : ": " + reason) +
            Kept(pages_);
    return 0;
  }
  ++pages_;
  return 1;
}

int PageTextFile::End(std::string& error) {
  // A file that was never opened counts as success, with nothing to commit or discard.
  if (file_.Stream() == nullptr) return 1;
  if (pages_ > 0) return file_.Commit(error);
  file_.Discard();
  return 1;
}

std::unique_ptr<PageTarget> CreateDocumentPages(const OutputRequest& request, std::string& error,
                                                PageTextFile* sharedText) {
  auto target =
      std::unique_ptr<DocumentPages>(new (std::nothrow) DocumentPages(request, sharedText));
  if (target == nullptr) {
    error = "out of memory";
    return nullptr;
  }
  // If preparing fails, the half-built target is destroyed on return and the error is already set.
  if (!target->Prepare(error)) return nullptr;
  return target;
}

}  // namespace kvrdoc
