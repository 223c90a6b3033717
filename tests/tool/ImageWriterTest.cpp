// Image writers round-trip: rows written in the library's layout (R, G, B;
// 16-bit low byte first) read back with libpng, libtiff and a PNM parser as
// the same samples, with the resolution in the metadata, written to a file or
// to a pipe. A byte-order slip, a lost row or a dropped resolution fails here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ImageReaders.h"
#include "document/Formats.h"
#include "document/ImageWriter.h"
#include "ToolTestFiles.h"

namespace kvrscan {
namespace {

using namespace kvrdoc;

using testing::DecodedImage;
using testing::TemporaryDirectory;

// Distinct values per position and channel; 16-bit values have different
// high and low bytes, so a swap shows.
uint32_t SampleAt(uint32_t x, uint32_t y, uint32_t c, uint32_t bits) {
  if (bits == 8) return (x * 37 + y * 11 + c * 85 + 3) & 0xFF;
  return (x * 4111 + y * 769 + c * 20000 + 0x0102) & 0xFFFF;
}

std::vector<uint8_t> DeliveredRow(const PageDescription& image, uint32_t y) {
  std::vector<uint8_t> row;
  for (uint32_t x = 0; x < image.width; ++x) {
    for (uint32_t c = 0; c < image.channels; ++c) {
      const uint32_t sample = SampleAt(x, y, c, image.bitsPerSample);
      row.push_back(static_cast<uint8_t>(sample & 0xFF));
      if (image.bitsPerSample == 16) row.push_back(static_cast<uint8_t>(sample >> 8));
    }
  }
  return row;
}

int Decode(ImageFormat format, const std::string& path, DecodedImage& image, std::string& error) {
  switch (format) {
    case ImageFormat::Png:
      return testing::ReadPng(path, image, error);
    case ImageFormat::Tiff:
      return testing::ReadTiff(path, image, error);
    case ImageFormat::Pnm:
      return testing::ReadPnm(path, image, error);
    case ImageFormat::Jpeg:
    case ImageFormat::Pdf:
    case ImageFormat::Text:
      break;  // lossy or a document: DocumentTest reads them with their own tools
  }
  error = "no lossless reader for this format";
  return 0;
}

// Collects everything written to a pipe, as a consumer of `kvrscan -o -` would.
class PipeSink {
 public:
  PipeSink() {
    int fds[2] = {-1, -1};
    if (pipe(fds) != 0) return;
    readFd_ = fds[0];
    writer_ = fdopen(fds[1], "wb");
    reader_ = std::thread([this] {
      char chunk[4096];
      ssize_t got = 0;
      while ((got = read(readFd_, chunk, sizeof chunk)) > 0)
        bytes_.append(chunk, static_cast<size_t>(got));
    });
  }
  ~PipeSink() { Close(); }

  std::FILE* Stream() const { return writer_; }

  const std::string& Close() {
    if (writer_ != nullptr) std::fclose(writer_);
    writer_ = nullptr;
    if (reader_.joinable()) reader_.join();
    if (readFd_ >= 0) close(readFd_);
    readFd_ = -1;
    return bytes_;
  }

 private:
  int readFd_ = -1;
  std::FILE* writer_ = nullptr;
  std::thread reader_;
  std::string bytes_;
};

struct WriterCase {
  ImageFormat format;
  uint32_t channels;
  uint32_t bitsPerSample;
  bool toPipe;
};

void PrintTo(const WriterCase& c, std::ostream* out) {
  *out << FormatName(c.format) << " " << c.channels << "x" << c.bitsPerSample
       << (c.toPipe ? " to a pipe" : " to a file");
}

std::string CaseName(const ::testing::TestParamInfo<WriterCase>& info) {
  const WriterCase& c = info.param;
  return std::string(FormatName(c.format)) + (c.channels == 3 ? "Colour" : "Grey") +
         std::to_string(c.bitsPerSample) + (c.toPipe ? "ToPipe" : "ToFile");
}

std::vector<WriterCase> AllWriterCases() {
  std::vector<WriterCase> cases;
  for (ImageFormat format : {ImageFormat::Png, ImageFormat::Tiff, ImageFormat::Pnm}) {
    for (uint32_t channels : {1u, 3u}) {
      for (uint32_t bits : {8u, 16u}) {
        for (bool toPipe : {false, true}) cases.push_back({format, channels, bits, toPipe});
      }
    }
  }
  return cases;
}

class WriterRoundTrip : public ::testing::TestWithParam<WriterCase> {};

TEST_P(WriterRoundTrip, ReadsBackTheSamePixelsAndResolution) {
  // Every sample, the geometry and the resolution survive the writer and an
  // independent reader, whether the image goes to a file or through a pipe.
  const WriterCase& param = GetParam();
  if (!FormatAvailable(param.format))
    GTEST_SKIP() << FormatName(param.format) << ": not in this build";
  PageDescription image;
  image.width = 5;  // odd, so row padding or stride mistakes show
  image.height = 3;
  image.channels = param.channels;
  image.bitsPerSample = param.bitsPerSample;
  image.dpi = 600;

  TemporaryDirectory directory;
  const std::string path = directory.File("image");
  std::unique_ptr<ImageWriter> writer = CreateImageWriter(param.format);
  ASSERT_NE(writer, nullptr);
  PipeSink pipeSink;
  std::FILE* file = param.toPipe ? pipeSink.Stream() : std::fopen(path.c_str(), "w+b");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(writer->Begin(file, image), 1) << writer->ErrorText();
  for (uint32_t y = 0; y < image.height; ++y) {
    ASSERT_EQ(writer->WriteRow(DeliveredRow(image, y).data()), 1) << writer->ErrorText();
  }
  ASSERT_EQ(writer->Finish(), 1) << writer->ErrorText();
  writer.reset();
  if (param.toPipe) {
    testing::WriteWholeFile(path, pipeSink.Close());
  } else {
    std::fclose(file);
  }

  DecodedImage decoded;
  std::string error;
  ASSERT_EQ(Decode(param.format, path, decoded, error), 1) << error;
  EXPECT_EQ(decoded.width, image.width);
  EXPECT_EQ(decoded.height, image.height);
  EXPECT_EQ(decoded.channels, image.channels);
  EXPECT_EQ(decoded.bitsPerSample, image.bitsPerSample);
  EXPECT_NEAR(decoded.dpi, 600.0, 0.05);
  ASSERT_EQ(decoded.samples.size(), size_t{image.width} * image.height * image.channels);
  size_t i = 0;
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      for (uint32_t c = 0; c < image.channels; ++c, ++i) {
        ASSERT_EQ(decoded.samples[i], SampleAt(x, y, c, image.bitsPerSample))
            << "pixel " << x << "," << y << " channel " << c;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllFormats, WriterRoundTrip, ::testing::ValuesIn(AllWriterCases()),
                         CaseName);

class WriterFailure : public ::testing::TestWithParam<ImageFormat> {
 protected:
  void SetUp() override {
    if (!FormatAvailable(GetParam()))
      GTEST_SKIP() << FormatName(GetParam()) << ": not in this build";
  }
  PageDescription SmallGrey() const {
    PageDescription image;
    image.width = 4;
    image.height = 2;
    image.channels = 1;
    return image;
  }
};

TEST_P(WriterFailure, RefusesAnIncompleteOrOverlongImage) {
  // Finishing before the last row, or writing a row past the height, fails
  // instead of producing a file that claims rows it does not hold.
  const PageDescription image = SmallGrey();
  const std::vector<uint8_t> row(image.RowBytes(), 0x40);
  TemporaryDirectory directory;
  std::FILE* file = std::fopen(directory.File("short").c_str(), "w+b");
  ASSERT_NE(file, nullptr);
  std::unique_ptr<ImageWriter> writer = CreateImageWriter(GetParam());
  ASSERT_EQ(writer->Begin(file, image), 1) << writer->ErrorText();
  ASSERT_EQ(writer->WriteRow(row.data()), 1);
  EXPECT_EQ(writer->Finish(), 0);
  EXPECT_FALSE(writer->ErrorText().empty());
  ASSERT_EQ(writer->WriteRow(row.data()), 1);
  EXPECT_EQ(writer->WriteRow(row.data()), 0);
  writer.reset();
  std::fclose(file);
}

TEST_P(WriterFailure, ReportsAFullDisk) {
  // A device that takes no data (/dev/full) makes a writer step fail with a
  // reason; the image is never reported as written.
  std::FILE* file = std::fopen("/dev/full", "w+b");
  if (file == nullptr) GTEST_SKIP() << "/dev/full is not available";
  PageDescription image = SmallGrey();
  image.width = 512;
  image.height = 64;
  const std::vector<uint8_t> row(image.RowBytes(), 0x5A);
  std::unique_ptr<ImageWriter> writer = CreateImageWriter(GetParam());
  bool allSucceeded = writer->Begin(file, image) == 1;
  for (uint32_t y = 0; allSucceeded && y < image.height; ++y) {
    allSucceeded = writer->WriteRow(row.data()) == 1;
  }
  allSucceeded = allSucceeded && writer->Finish() == 1;
  EXPECT_FALSE(allSucceeded);
  EXPECT_FALSE(writer->ErrorText().empty());
  writer.reset();
  std::fclose(file);
}

INSTANTIATE_TEST_SUITE_P(AllFormats, WriterFailure,
                         ::testing::Values(ImageFormat::Png, ImageFormat::Tiff, ImageFormat::Pnm),
                         [](const ::testing::TestParamInfo<ImageFormat>& format) {
                           return std::string(FormatName(format.param));
                         });

}  // namespace
}  // namespace kvrscan
