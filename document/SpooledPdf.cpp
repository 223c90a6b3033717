/*
 * Builds a PDF in a temporary file, page by page, and copies it out on Save. BeginPage hands out
 * an encoder that fills page_, EndPage appends page_ to the document in the spool, and DiscardPage
 * drops the encoder without appending. Saving leaves the spool ready for further pages. Start must
 * succeed first, since later calls use document_ unchecked.
 */
#include "SpooledPdf.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "FilePlatform.h"

namespace kvrdoc {
namespace {

class TemporaryFilePdf final : public SpooledPdf {
 public:
  TemporaryFilePdf(int jpegQuality, std::FILE* spool) : jpegQuality_(jpegQuality), spool_(spool) {}
  ~TemporaryFilePdf() override {
    // The encoder and the document go before the stream the document was given is closed.
    writer_.reset();
    document_.reset();
    std::fclose(spool_);
  }

  int Start(bool archival, std::string& error) {
    PdfSettings settings;
    settings.jpegQuality = jpegQuality_;
    settings.archival = archival;
    settings.creator = "KVRScanSDK";
    document_ = CreatePdfDocument(spool_, settings, error);
    return document_ != nullptr;
  }

  // The encoder stays owned here; the pointer ends with EndPage, DiscardPage or the next
  // BeginPage.
  ImageWriter* BeginPage(const PageDescription& image) override {
    writer_ = CreatePdfPageEncoder(jpegQuality_, page_);
    if (writer_ == nullptr) {
      Fail("out of memory for the PDF page");
      return nullptr;
    }
    if (!writer_->Begin(nullptr, image)) {
      // The text is taken before the writer that supplies it is destroyed.
      Fail(writer_->ErrorText());
      writer_.reset();
      return nullptr;
    }
    return writer_.get();
  }

  int EndPage() override {
    if (!writer_) return Fail("no PDF page was begun");
    writer_.reset();
    std::string error;
    if (!document_->AppendPage(page_, PageText{}, error)) {
      std::string ignored;
      // Cuts off what a failed append may have left behind the complete document. The result is
      // ignored so that the append's error is the one reported.
      platform::TruncateStream(spool_, document_->CompleteLength(), ignored);
      return Fail(error);
    }
    return 1;
  }

  void DiscardPage() override { writer_.reset(); }

  int Save(std::FILE* file) override {
    // A stream needs a flush or seek between writing and reading.
    if (std::fflush(spool_) != 0 || std::fseek(spool_, 0, SEEK_SET) != 0) {
      return Fail(std::string("cannot read back the PDF: ") + std::strerror(errno));
    }
    char chunk[1 << 16];
    uint64_t left = document_->CompleteLength();
    while (left > 0) {
      // 150000 bytes go as 65536, 65536 and 18928.
      const size_t want = left < sizeof chunk ? static_cast<size_t>(left) : sizeof chunk;
      if (std::fread(chunk, 1, want, spool_) != want) return Fail("cannot read back the PDF");
      if (std::fwrite(chunk, 1, want, file) != want) {
        return Fail(std::string("cannot write the PDF: ") + std::strerror(errno));
      }
      left -= want;
    }
    // Back to the end, where the stream may be written again.
    std::fseek(spool_, 0, SEEK_END);
    if (std::fflush(file) != 0) {
      return Fail(std::string("cannot write the PDF: ") + std::strerror(errno));
    }
    return 1;
  }

  int PageCount() const override { return document_->PageCount(); }

 private:
  int jpegQuality_;
  std::FILE* spool_;
  std::unique_ptr<PdfDocument> document_;
  EncodedPage page_;
  std::unique_ptr<ImageWriter> writer_;
};

}  // namespace

std::unique_ptr<SpooledPdf> CreateSpooledPdf(int jpegQuality, std::string& error, bool archival) {
  std::FILE* spool = nullptr;
  std::string reason;
  if (!platform::CreateTemporaryFile(spool, reason)) {
    error = "cannot create a temporary file for the PDF: " + reason;
    return nullptr;
  }
  auto document = std::unique_ptr<TemporaryFilePdf>(new (std::nothrow) TemporaryFilePdf(jpegQuality, spool));
  if (document == nullptr) {
    // Until the object exists the stream must be closed here; afterwards its destructor does it,
    // also when Start fails.
    std::fclose(spool);
    error = "out of memory";
    return nullptr;
  }
  if (!document->Start(archival, error)) return nullptr;
  return document;
}

}  // namespace kvrdoc
