// PDF, JPEG and PNG written by kvrscan, read by the distribution's own tools:
// a batch's PDF passes qpdf --check, pdfinfo counts its pages and gives each
// the physical size of the scanned area, pdfimages finds one image per page
// of the scan's pixel size and colour, and the images decode to the pixels
// of the same scan written as PNM (Flate) or close to them (JPEG).
#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "DocumentReaders.h"
#include "ToolProcess.h"
#include "ToolTestFiles.h"

namespace kvrscan {
namespace {

using testing::DecodedImage;
using testing::RunTool;
using testing::Simulated;
using testing::TemporaryDirectory;
using testing::ToolRun;
using testing::ToolTestLock;

// One row drives two runs of the tool with the same settings: the PDF under test and the PNM pages
// it is compared with. `pages` is both the --batch-count given to the tool and the page count
// expected back, and `minimumPsnr` also picks the kind of comparison.
struct PdfCase {
  const char* name;
  std::vector<std::string> settings;  // mode, depth, resolution, area
  std::vector<std::string> encoding;  // --jpeg-quality, or nothing for Flate
  int pages;
  uint32_t width;  // pixels of the area at the resolution
  uint32_t height;
  double widthPoints;  // pixels / dpi * 72
  double heightPoints;
  const char* colour;    // as pdfimages names it
  const char* encoded;   // "image" (Flate) or "jpeg"
  double minimumPsnr;    // infinity: identical pixels
};

// gtest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const PdfCase& pdf, std::ostream* out) {
  *out << pdf.name;
}

// An infinite value compares equal to itself exactly, so the test can use == on this to tell
// lossless rows from JPEG rows.
constexpr double kLossless = std::numeric_limits<double>::infinity();

// Pixel sizes are millimetres / 25.4 * dpi, rounded: 30 mm at 300 dpi is 354.3, so 354 pixels, and
// 354 * 72 / 300 gives a page 84.96 points wide. The points come from the rounded pixels, not from
// the millimetres asked for.
const PdfCase kPdfCases[] = {
    {"GreyThreePagesLossless",
     {"--mode", "Gray", "--resolution", "300", "-l", "20", "-t", "10", "-x", "30", "-y", "40"},
     {}, 3, 354, 472, 354 * 72.0 / 300, 472 * 72.0 / 300, "gray", "image", kLossless},
    {"ColourSixteenBitReducedToEight",
     {"--mode", "Color", "--depth", "16", "--resolution", "200", "-x", "25", "-y", "20"},
     {}, 2, 197, 157, 197 * 72.0 / 200, 157 * 72.0 / 200, "rgb", "image", kLossless},
    {"ColourJpeg",
     {"--mode", "Color", "--resolution", "200", "-l", "40", "-x", "30", "-y", "30"},
     {"--jpeg-quality", "90"}, 2, 236, 236, 236 * 72.0 / 200, 236 * 72.0 / 200, "rgb", "jpeg",
     30.0},
};

class PdfBatch : public ::testing::TestWithParam<PdfCase> {};

// Scans the same area twice, once into doc.pdf and once into PNM files, then checks the PDF's
// structure before its pixels. The PNM pages serve as the expected image, so no stored reference
// file is needed.
TEST_P(PdfBatch, HoldsOnePagePerScanWithTheScannedPixels) {
  // The page images come back out of the PDF as PNG files (pdfimages -png).
  if (!testing::BuildWritesFormatsOf({"doc.pdf", "pages.png"}))
    GTEST_SKIP() << "PDF or PNG: not in this build";
  // A named local lives until the test returns. Being declared before the directory, it is
  // destroyed after it, so it still exists while the directory is cleaned up.
  const ToolTestLock serial;
  const PdfCase& pdf = GetParam();
  TemporaryDirectory directory;
  const std::string count = std::to_string(pdf.pages);
  std::vector<std::string> arguments = pdf.settings;
  for (const std::string& option : pdf.encoding) arguments.push_back(option);
  // --batch has no name pattern here: together with -o doc.pdf all pages are expected in one
  // document, unlike the numbered files of the reference run.
  for (const char* option : {"--batch", "--batch-count"}) arguments.push_back(option);
  arguments.push_back(count);
  arguments.push_back("-o");
  arguments.push_back("doc.pdf");
  const ToolRun run = RunTool(arguments, Simulated(), directory.Path());
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;

  // The same batch as PNM pages: the virtual scanner repeats itself exactly.
  std::vector<std::string> reference = pdf.settings;
  // %d counts from 1, which is why page index 0 is read back below as ref1.pnm.
  for (const char* option : {"--batch=ref%d.pnm", "--batch-count"}) reference.push_back(option);
  reference.push_back(count);
  const ToolRun referenceRun = RunTool(reference, Simulated(), directory.Path());
  ASSERT_EQ(referenceRun.exitStatus, 0) << referenceRun.standardError;

  testing::PdfFacts facts;
  std::string error;
  const std::string path = directory.File("doc.pdf");
  ASSERT_EQ(testing::InspectPdf(path, facts, error), 1) << error;
  EXPECT_EQ(facts.pages, pdf.pages);
  // These two sizes are asserted, not just expected, because the loop indexes both vectors by page
  // and would otherwise read past their ends.
  ASSERT_EQ(facts.pageSizes.size(), size_t(pdf.pages));
  ASSERT_EQ(facts.images.size(), size_t(pdf.pages));
  for (int page = 0; page < pdf.pages; ++page) {
    SCOPED_TRACE("page " + std::to_string(page + 1));
    // One pixel is 0.24 points at 300 dpi and 0.36 at 200 dpi, so a tolerance of 0.01 still
    // catches a page that is a single pixel off.
    EXPECT_NEAR(facts.pageSizes[page].first, pdf.widthPoints, 0.01);
    EXPECT_NEAR(facts.pageSizes[page].second, pdf.heightPoints, 0.01);
    const testing::PdfPageImage& image = facts.images[page];
    EXPECT_EQ(image.page, page + 1);
    EXPECT_EQ(image.width, pdf.width);
    EXPECT_EQ(image.height, pdf.height);
    EXPECT_EQ(image.colour, pdf.colour);
    // This holds for the 16-bit row too, whose samples are reduced when the PDF is written.
    EXPECT_EQ(image.bitsPerComponent, 8);
    EXPECT_EQ(image.encoding, pdf.encoded);
  }

  std::vector<DecodedImage> pages;
  // The images arrive in page order, so pages[i] pairs with the reference file numbered i + 1.
  ASSERT_EQ(testing::ExtractPdfImages(path, directory.Path(), pages, error), 1) << error;
  ASSERT_EQ(pages.size(), size_t(pdf.pages));
  for (int page = 0; page < pdf.pages; ++page) {
    SCOPED_TRACE("page " + std::to_string(page + 1));
    DecodedImage scanned;
    ASSERT_EQ(testing::ReadPnm(directory.File("ref" + std::to_string(page + 1) + ".pnm"),
                               scanned, error),
              1)
        << error;
    // The reference keeps the scan's own depth, 16 bits in one row, so it must be reduced the way
    // the PDF stores it before samples can be compared.
    const DecodedImage expected = testing::ReducedTo8Bits(scanned);
    // Psnr needs images of equal size, so a mismatch has to stop the test here.
    ASSERT_EQ(pages[page].samples.size(), expected.samples.size());
    if (pdf.minimumPsnr == kLossless) {
      EXPECT_TRUE(pages[page].samples == expected.samples) << "the page image is not lossless";
    } else {
      EXPECT_GE(testing::Psnr(pages[page], expected), pdf.minimumPsnr);
    }
  }
}

// The row's name becomes the suffix of the test name, so it must be unique within the table and
// hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PdfBatch, ::testing::ValuesIn(kPdfCases),
                         [](const ::testing::TestParamInfo<PdfCase>& pdf) {
                           return std::string(pdf.param.name);
                         });

TEST(PdfPage, AFourPageIsAFourInPointsAtAnyResolution) {
  // 210 x 297 mm is 595.3 x 841.9 points; the page is the scanned area, so
  // rounding to whole pixels moves it by less than a pixel.
  if (!testing::BuildWritesFormatsOf({"a4.pdf"})) GTEST_SKIP() << "PDF: not in this build";
  const ToolTestLock serial;
  TemporaryDirectory directory;
  const ToolRun run =
      RunTool({"--mode", "Gray", "--resolution", "200", "-o", "a4.pdf"}, Simulated(),
              directory.Path());
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  testing::PdfFacts facts;
  std::string error;
  ASSERT_EQ(testing::InspectPdf(directory.File("a4.pdf"), facts, error), 1) << error;
  ASSERT_EQ(facts.pageSizes.size(), 1u);
  EXPECT_NEAR(facts.pageSizes[0].first, 595.0, 0.5);
  EXPECT_NEAR(facts.pageSizes[0].second, 842.0, 0.5);
  // The finished document must be the only entry, with no temporary file beside it.
  EXPECT_EQ(directory.Names(), std::vector<std::string>{"a4.pdf"});
}

struct JpegCase {
  const char* name;
  const char* mode;
  const char* depth;
  const char* quality;  // nullptr: the default
  uint32_t channels;
  double minimumPsnr;
};

void PrintTo(const JpegCase& jpeg, std::ostream* out) {
  *out << jpeg.name;
}

// For 8-bit samples 30 dB is a root-mean-square error of about 8 levels and 36 dB about 4, so the
// quality 95 row is held to the tighter limit.
const JpegCase kJpegCases[] = {
    {"ColourDefaultQuality", "Color", "8", nullptr, 3, 30.0},
    {"GreySixteenBitQuality95", "Gray", "16", "95", 1, 36.0},
};

class JpegFile : public ::testing::TestWithParam<JpegCase> {};

TEST_P(JpegFile, DecodesWithDjpegCloseToTheScanAndKeepsTheResolution) {
  if (!testing::BuildWritesFormatsOf({"scan.jpg"})) GTEST_SKIP() << "JPEG: not in this build";
  const ToolTestLock serial;
  const JpegCase& jpeg = GetParam();
  TemporaryDirectory directory;
  std::vector<std::string> settings = {"--mode", jpeg.mode, "--depth", jpeg.depth,
                                       "--resolution", "300", "-x", "30", "-y", "20"};
  // Copied before the quality option is added, so that the PNM run below gets only the scan
  // settings.
  std::vector<std::string> arguments = settings;
  if (jpeg.quality != nullptr) {
    arguments.push_back("--jpeg-quality");
    arguments.push_back(jpeg.quality);
  }
  arguments.push_back("-o");
  arguments.push_back("scan.jpg");
  ASSERT_EQ(RunTool(arguments, Simulated(), directory.Path()).exitStatus, 0);
  settings.push_back("-o");
  settings.push_back("scan.pnm");
  ASSERT_EQ(RunTool(settings, Simulated(), directory.Path()).exitStatus, 0);

  DecodedImage decoded, scanned;
  std::string error;
  ASSERT_EQ(testing::DecodeJpeg(directory.File("scan.jpg"), directory.Path(), decoded, error), 1)
      << error;
  ASSERT_EQ(testing::ReadPnm(directory.File("scan.pnm"), scanned, error), 1) << error;
  EXPECT_EQ(decoded.width, 354u);
  EXPECT_EQ(decoded.height, 236u);
  EXPECT_EQ(decoded.channels, jpeg.channels);
  EXPECT_EQ(decoded.bitsPerSample, 8u);
  EXPECT_GE(testing::Psnr(decoded, testing::ReducedTo8Bits(scanned)), jpeg.minimumPsnr);
  int unit = 0, x = 0, y = 0;
  ASSERT_EQ(testing::ReadJfifDensity(directory.File("scan.jpg"), unit, x, y), 1);
  // In JFIF, unit 2 would mean dots per centimetre, where this resolution is about 118, so the
  // densities mean something only together with the unit.
  EXPECT_EQ(unit, 1) << "density in dots per inch";
  EXPECT_EQ(x, 300);
  EXPECT_EQ(y, 300);
}

INSTANTIATE_TEST_SUITE_P(Cases, JpegFile, ::testing::ValuesIn(kJpegCases),
                         [](const ::testing::TestParamInfo<JpegCase>& jpeg) {
                           return std::string(jpeg.param.name);
                         });

TEST(PngFile, PassesPngcheckWithItsResolution) {
  if (!testing::BuildWritesFormatsOf({"scan.png"})) GTEST_SKIP() << "PNG: not in this build";
  const ToolTestLock serial;
  TemporaryDirectory directory;
  // No --mode is given, so the RGB expected below also checks that colour is the default. Each
  // depth gets its own file name, scan8.png and scan16.png.
  for (const char* depth : {"8", "16"}) {
    SCOPED_TRACE(std::string("depth ") + depth);
    const std::string name = std::string("scan") + depth + ".png";
    const ToolRun run = RunTool({"--depth", depth, "--resolution", "200", "-x", "20", "-y", "10",
                                 "-o", name},
                                Simulated(), directory.Path());
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    std::string report;
    EXPECT_EQ(testing::CheckPng(directory.File(name), report), 1) << report;
    // PNG stores whole pixels per metre, so 200 dpi is kept as 7874, which pngcheck turns back
    // into a rounded 200.
    EXPECT_NE(report.find("(200 dpi)"), std::string::npos) << report;
    // 20 x 10 mm at 200 dpi is 157.5 x 78.7, rounded to 157 x 79. pngcheck reports bits per pixel,
    // three channels of 8 or 16 bits, hence 24 or 48.
    EXPECT_NE(report.find(std::string("157 x 79 image, ") + (depth[0] == '8' ? "24" : "48") +
                          "-bit RGB"),
              std::string::npos)
        << report;
  }
}

}  // namespace
}  // namespace kvrscan
