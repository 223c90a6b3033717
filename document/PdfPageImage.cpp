#include "PdfPageImage.h"

#include <zlib.h>

#include <new>
#include <vector>

#include "OptionalWriters.h"
#include "RowPredictor.h"
#include "SampleDepth.h"

namespace kvrdoc {
namespace {

// How page images are compressed, measured on scanned pages (bench/README.md):
// rows coded by the filter of least entropy (RowPredictor.h), then deflate
// with run-length matches only. A scan is sensor noise over the page: longer
// matches seldom repeat in it and cost more than they save, while runs (a
// white margin, a flat area after Sub or Up) do, and the differences gather
// around zero for the Huffman codes. Files 10-20 % smaller than zlib's
// level 1 on the samples as they are, in about the same time; the level
// does not change the run-length coder's output.
constexpr int kFlateLevel = Z_DEFAULT_COMPRESSION;
constexpr int kFlateStrategy = Z_RLE;
constexpr int kFlateMemoryLevel = 8;  // zlib's default

// Deflate output is handed to the spool in pieces of this size.
constexpr size_t kOutputChunk = size_t{1} << 18;

class FlateEncoder final : public ImageWriter {
 public:
  explicit FlateEncoder(EncodedPage& page) : page_(page) {}
  ~FlateEncoder() override {
    if (started_) deflateEnd(&stream_);
  }

  int Begin(std::FILE*, const PageDescription& image) override {
    page_.description = image;
    page_.jpeg = false;
    page_.predicted = true;
    page_.image.Clear();
    rowsWritten_ = 0;
    try {
      rowSamples_ = size_t{image.width} * image.channels;
      reduced_.assign(image.bitsPerSample == 16 ? rowSamples_ : 0, 0);
      output_.resize(kOutputChunk);
      predictor_.Start(rowSamples_, image.channels);
    } catch (const std::bad_alloc&) {
      return Fail("out of memory for the PDF page");
    }
    stream_ = z_stream{};
    if (deflateInit2(&stream_, kFlateLevel, Z_DEFLATED, MAX_WBITS, kFlateMemoryLevel,
                     kFlateStrategy) != Z_OK) {
      return Fail("cannot start the PDF page");
    }
    started_ = true;
    return 1;
  }

  int WriteRow(const uint8_t* row) override {
    if (!started_) return Fail("the PDF page was not started");
    if (rowsWritten_ == page_.description.height) return Fail("more rows than the image height");
    const uint8_t* samples = row;
    if (page_.description.bitsPerSample == 16) {
      ReduceRowTo8Bits(row, rowSamples_, reduced_.data());
      samples = reduced_.data();
    }
    if (!Deflate(predictor_.Code(samples), predictor_.CodedBytes(), Z_NO_FLUSH)) return 0;
    ++rowsWritten_;
    return 1;
  }

  int Finish() override {
    if (!started_) return Fail("the PDF page was not started");
    if (rowsWritten_ != page_.description.height) return Fail("the image is incomplete");
    return Deflate(nullptr, 0, Z_FINISH);
  }

 private:
  int Deflate(const uint8_t* bytes, size_t length, int flush) {
    stream_.next_in = const_cast<Bytef*>(bytes);
    stream_.avail_in = static_cast<uInt>(length);
    for (;;) {
      stream_.next_out = output_.data();
      stream_.avail_out = static_cast<uInt>(output_.size());
      const int result = deflate(&stream_, flush);
      if (result == Z_STREAM_ERROR) return Fail("cannot compress the PDF page");
      const size_t produced = output_.size() - stream_.avail_out;
      std::string error;
      if (produced > 0 && !page_.image.Append(output_.data(), produced, error)) {
        return Fail(error);
      }
      if (flush == Z_FINISH ? result == Z_STREAM_END : stream_.avail_out != 0) return 1;
    }
  }

  EncodedPage& page_;
  z_stream stream_{};
  bool started_ = false;
  uint32_t rowsWritten_ = 0;
  size_t rowSamples_ = 0;
  std::vector<uint8_t> reduced_;  // one 16-bit row reduced to 8 bits
  std::vector<uint8_t> output_;
  RowPredictor predictor_;
};

// The JPEG writer itself, writing into the spool's temporary file.
class JpegEncoder final : public ImageWriter {
 public:
  JpegEncoder(int quality, EncodedPage& page) : quality_(quality), page_(page) {}

  int Begin(std::FILE*, const PageDescription& image) override {
    page_.description = image;
    page_.jpeg = true;
    page_.predicted = false;
    page_.image.Clear();
    std::string error;
    std::FILE* file = page_.image.File(error);
    if (file == nullptr) return Fail(error);
    jpeg_ = CreateJpegWriter(quality_);
    if (jpeg_ == nullptr) return Fail("out of memory for the PDF page");
    return jpeg_->Begin(file, image) ? 1 : Fail(jpeg_->ErrorText());
  }

  int WriteRow(const uint8_t* row) override {
    if (!jpeg_) return Fail("the PDF page was not started");
    return jpeg_->WriteRow(row) ? 1 : Fail(jpeg_->ErrorText());
  }

  int Finish() override {
    if (!jpeg_) return Fail("the PDF page was not started");
    if (!jpeg_->Finish()) return Fail(jpeg_->ErrorText());
    std::string error;
    return page_.image.FileWritten(error) ? 1 : Fail(error);
  }

 private:
  int quality_;
  EncodedPage& page_;
  std::unique_ptr<ImageWriter> jpeg_;
};

}  // namespace

std::unique_ptr<ImageWriter> CreatePdfPageEncoder(int jpegQuality, EncodedPage& page) {
  if (jpegQuality > 0) return std::unique_ptr<ImageWriter>(new (std::nothrow) JpegEncoder(jpegQuality, page));
  return std::unique_ptr<ImageWriter>(new (std::nothrow) FlateEncoder(page));
}

}  // namespace kvrdoc
