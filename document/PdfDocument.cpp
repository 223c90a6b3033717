// PdfDocument on qpdf: qpdf builds the document's objects and writes the file
// (cross-reference table, object numbering, stream lengths); the page images
// reach it already encoded, read back from the spool by a stream provider,
// and are copied into the file unchanged.
#include "PdfDocument.h"

// qpdf's new-style API only (std::shared_ptr, no PointerHolder).
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_StdioFile.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <vector>

#include "OptionalWriters.h"
#include "SampleDepth.h"

namespace kvrdoc {
namespace {

// PDF user-space units per inch.
constexpr double kPointsPerInch = 72.0;

// zlib level for page images, measured on scanned pages (bench/README.md):
// level 1 keeps up with the scanner, the default level 6 takes three times
// as long for files 10% smaller. Row predictors make sensor noise larger,
// not smaller, so the rows are compressed as they are.
constexpr int kFlateLevel = 1;

std::string SystemText() {
  return std::strerror(errno);
}

// Encodes rows (8-bit after reduction) into Flate data appended to the
// spool file.
class FlateImageWriter final : public ImageWriter {
 public:
  int Begin(std::FILE* spool, const PageDescription& image) override {
    image_ = image;
    rowsWritten_ = 0;
    const size_t rowBytes = size_t{image.width} * image.channels;
    try {
      reduced_.assign(image.bitsPerSample == 16 ? rowBytes : 0, 0);
      file_ = std::make_unique<Pl_StdioFile>("page image spool", spool);
      flate_ = std::make_unique<Pl_Flate>("page image", file_.get(), Pl_Flate::a_deflate);
    } catch (const std::exception& failure) {
      return Fail(std::string("cannot start the PDF page: ") + failure.what());
    }
    return 1;
  }

  int WriteRow(const uint8_t* row) override {
    if (!flate_) return Fail("the PDF page was not started");
    if (rowsWritten_ == image_.height) return Fail("more rows than the image height");
    const size_t rowBytes = size_t{image_.width} * image_.channels;
    const uint8_t* samples = row;
    if (image_.bitsPerSample == 16) {
      ReduceRowTo8Bits(row, rowBytes, reduced_.data());
      samples = reduced_.data();
    }
    try {
      flate_->write(samples, rowBytes);
    } catch (const std::exception& failure) {
      return Fail(std::string("cannot write the PDF page: ") + failure.what());
    }
    ++rowsWritten_;
    return 1;
  }

  int Finish() override {
    if (!flate_) return Fail("the PDF page was not started");
    if (rowsWritten_ != image_.height) return Fail("the image is incomplete");
    try {
      flate_->finish();
    } catch (const std::exception& failure) {
      return Fail(std::string("cannot write the PDF page: ") + failure.what());
    }
    return 1;
  }

 private:
  PageDescription image_;
  uint32_t rowsWritten_ = 0;
  std::vector<uint8_t> reduced_;  // one 16-bit row reduced to 8 bits
  std::unique_ptr<Pl_StdioFile> file_;
  std::unique_ptr<Pl_Flate> flate_;
};

// Hands qpdf one page's encoded image from the spool, as often as it asks.
class SpoolSlice final : public QPDFObjectHandle::StreamDataProvider {
 public:
  SpoolSlice(std::FILE* spool, off_t offset, off_t length)
      : spool_(spool), offset_(offset), length_(length) {}

  void provideStreamData(QPDFObjGen const&, Pipeline* pipeline) override {
    if (fseeko(spool_, offset_, SEEK_SET) != 0) {
      throw std::runtime_error("cannot read back a page image: " + SystemText());
    }
    unsigned char chunk[65536];
    off_t left = length_;
    while (left > 0) {
      const size_t want = left < static_cast<off_t>(sizeof chunk) ? static_cast<size_t>(left)
                                                                   : sizeof chunk;
      const size_t got = std::fread(chunk, 1, want, spool_);
      if (got != want) throw std::runtime_error("cannot read back a page image");
      pipeline->write(chunk, got);
      left -= static_cast<off_t>(got);
    }
    pipeline->finish();
  }

 private:
  std::FILE* spool_;
  off_t offset_;
  off_t length_;
};

class QpdfDocument final : public PdfDocument {
 public:
  QpdfDocument(int jpegQuality, std::FILE* spool) : jpegQuality_(jpegQuality), spool_(spool) {
    pdf_.emptyPDF();
    Pl_Flate::setCompressionLevel(kFlateLevel);
  }
  ~QpdfDocument() override {
    pageWriter_.reset();
    std::fclose(spool_);
  }

  ImageWriter* BeginPage(const PageDescription& image) override {
    pageWriter_.reset();
    if (fseeko(spool_, 0, SEEK_END) != 0 || (pageOffset_ = ftello(spool_)) < 0) {
      Fail("cannot write the page image spool: " + SystemText());
      return nullptr;
    }
    pageImage_ = image;
    if (jpegQuality_ > 0) {
      pageWriter_ = CreateJpegWriter(jpegQuality_);
    } else {
      pageWriter_.reset(new (std::nothrow) FlateImageWriter);
    }
    if (pageWriter_ == nullptr) {
      Fail("out of memory for the PDF page");
      return nullptr;
    }
    if (!pageWriter_->Begin(spool_, image)) {
      Fail(pageWriter_->ErrorText());
      pageWriter_.reset();
      return nullptr;
    }
    return pageWriter_.get();
  }

  int EndPage() override {
    if (!pageWriter_) return Fail("no PDF page was begun");
    pageWriter_.reset();  // flushes what it buffered into the spool
    if (std::fflush(spool_) != 0) return Fail("cannot write the page image spool: " + SystemText());
    const off_t end = ftello(spool_);
    if (end < pageOffset_) return Fail("cannot write the page image spool: " + SystemText());
    try {
      AddPage(end - pageOffset_);
    } catch (const std::exception& failure) {
      return Fail(std::string("cannot add the page to the PDF: ") + failure.what());
    }
    ++pages_;
    return 1;
  }

  void DiscardPage() override { pageWriter_.reset(); }

  int Save(std::FILE* file) override {
    try {
      QPDFWriter writer(pdf_);
      writer.setOutputFile("PDF output", file, false);
      // The page images are stored as encoded; qpdf must not decode them.
      writer.setDecodeLevel(qpdf_dl_none);
      writer.setCompressStreams(true);
      writer.write();
    } catch (const std::exception& failure) {
      return Fail(std::string("cannot write the PDF: ") + failure.what());
    }
    if (std::fflush(file) != 0 || std::ferror(file)) {
      return Fail("cannot write the PDF: " + SystemText());
    }
    return 1;
  }

  int PageCount() const override { return pages_; }

 private:
  void AddPage(off_t encodedBytes) {
    const PageDescription& image = pageImage_;
    const bool grey = image.channels == 1;
    QPDFObjectHandle picture = pdf_.newStream();
    QPDFObjectHandle pictureDictionary = picture.getDict();
    pictureDictionary.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    pictureDictionary.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    pictureDictionary.replaceKey("/Width", QPDFObjectHandle::newInteger(image.width));
    pictureDictionary.replaceKey("/Height", QPDFObjectHandle::newInteger(image.height));
    pictureDictionary.replaceKey(
        "/ColorSpace", QPDFObjectHandle::newName(grey ? "/DeviceGray" : "/DeviceRGB"));
    pictureDictionary.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    const QPDFObjectHandle filter =
        QPDFObjectHandle::newName(jpegQuality_ > 0 ? "/DCTDecode" : "/FlateDecode");
    picture.replaceStreamData(std::make_shared<SpoolSlice>(spool_, pageOffset_, encodedBytes),
                              filter, QPDFObjectHandle::newNull());

    // The page is the scanned area's physical size: pixels / dpi inches.
    const double width = image.width * kPointsPerInch / image.dpi;
    const double height = image.height * kPointsPerInch / image.dpi;
    QPDFObjectHandle content = pdf_.newStream(
        "q " + QUtil::double_to_string(width, 4) + " 0 0 " + QUtil::double_to_string(height, 4) +
        " 0 0 cm /Scan Do Q\n");
    QPDFObjectHandle mediaBox = QPDFObjectHandle::newArray();
    for (double value : {0.0, 0.0, width, height}) {
      mediaBox.appendItem(QPDFObjectHandle::newReal(value, 4, true));
    }
    QPDFObjectHandle images = QPDFObjectHandle::newDictionary();
    images.replaceKey("/Scan", picture);
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", images);
    QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/MediaBox", mediaBox);
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", content);
    QPDFPageDocumentHelper(pdf_).addPage(QPDFPageObjectHelper(pdf_.makeIndirectObject(page)),
                                         false);
  }

  int jpegQuality_;
  std::FILE* spool_;
  QPDF pdf_;
  std::unique_ptr<ImageWriter> pageWriter_;
  PageDescription pageImage_;
  off_t pageOffset_ = 0;
  int pages_ = 0;
};

}  // namespace

bool PdfAvailable() {
  return JpegWriterAvailable();
}

std::unique_ptr<PdfDocument> CreatePdfDocument(int jpegQuality, std::string& error) {
  if (!PdfAvailable()) {
    error = "PDF output needs libjpeg, which this kvrscan was built without";
    return nullptr;
  }
  std::FILE* spool = std::tmpfile();
  if (spool == nullptr) {
    error = "cannot create a temporary file for the page images: " + SystemText();
    return nullptr;
  }
  try {
    return std::make_unique<QpdfDocument>(jpegQuality, spool);
  } catch (const std::exception& failure) {
    std::fclose(spool);
    error = std::string("cannot start the PDF: ") + failure.what();
    return nullptr;
  }
}

}  // namespace kvrdoc
