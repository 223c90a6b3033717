/*
 * Prepares the encoder for one page and completes its document. Begin either starts an image
 * writer directly on the stream or opens a page in a PDF, and writer_ points at whichever takes
 * the rows. Finish must follow the last row, since a PDF reaches the stream only then.
 */
#include "PageEncoding.h"

#include "document/Formats.h"

namespace kvrscand {

std::unique_ptr<PageEncoding> PageEncoding::Begin(DocumentFormat format,
                                                  const kvrdoc::PageDescription& page,
                                                  std::FILE* out, std::string& error) {
  auto encoding = std::make_unique<PageEncoding>();
  encoding->out_ = out;
  if (format == DocumentFormat::Pdf) {
    encoding->pdf_ = kvrdoc::CreateSpooledPdf(kJpegQuality, error);
    if (!encoding->pdf_) return nullptr;
    encoding->writer_ = encoding->pdf_->BeginPage(page);
    if (encoding->writer_ == nullptr) {
      error = encoding->pdf_->ErrorText();
      return nullptr;
    }
    return encoding;
  }
  const kvrdoc::ImageFormat imageFormat =
      format == DocumentFormat::Png ? kvrdoc::ImageFormat::Png : kvrdoc::ImageFormat::Jpeg;
  // Asked first so that an unavailable format is refused with its own message.
  if (!kvrdoc::FormatAvailable(imageFormat)) {
    error = kvrdoc::FormatUnavailableText(imageFormat);
    return nullptr;
  }
  encoding->image_ = kvrdoc::CreateImageWriter(imageFormat, kJpegQuality);
  if (!encoding->image_) {
    error = "cannot create the image writer";
    return nullptr;
  }
  if (!encoding->image_->Begin(out, page)) {
    error = encoding->image_->ErrorText();
    return nullptr;
  }
  encoding->writer_ = encoding->image_.get();
  return encoding;
}

int PageEncoding::Finish(std::string& error) {
  if (pdf_) {
    // A page that fails to end is not saved, so nothing of that PDF is written here.
    if (!pdf_->EndPage() || !pdf_->Save(out_)) {
      error = pdf_->ErrorText();
      return 0;
    }
  }
  return 1;
}

}  // namespace kvrscand
