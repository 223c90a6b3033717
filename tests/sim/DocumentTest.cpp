// Tests of the document sources: the generated chart, flat documents and
// PNM images (including malformed files), and their area sampling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "PnmFile.h"
#include "RectangleDocument.h"
#include "VirtualScanner.h"

namespace kvrsim {
namespace {

// A file in the temporary directory, removed again at the end of the test.
class TempFile {
 public:
  TempFile(const std::string& name, const std::string& bytes)
      : path_((std::filesystem::temp_directory_path() /
               ("kvrsim_" + std::to_string(::getpid()) + "_" + name))
                  .string()) {
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  ~TempFile() { std::filesystem::remove(path_); }
  operator const std::string&() const { return path_; }

 private:
  std::string path_;
};

TEST(TestChart, IsA4WithPatchesThatDoNotOverlap) {
  // Makes sure the chart's patches lie on the sheet and never overlap (exact area sampling).
  const std::unique_ptr<DocumentSource> chart = MakeTestChart();
  EXPECT_DOUBLE_EQ(chart->WidthInches(), 8.27);
  EXPECT_DOUBLE_EQ(chart->HeightInches(), 11.69);
  const auto& patches = dynamic_cast<const RectangleDocument&>(*chart).Patches();
  ASSERT_GT(patches.size(), 500u);
  int overlaps = 0;
  for (size_t i = 0; i < patches.size(); ++i) {
    const Patch& a = patches[i];
    EXPECT_TRUE(a.left >= 0 && a.top >= 0 && a.right <= 8.27 && a.bottom <= 11.69);
    for (size_t j = i + 1; j < patches.size(); ++j) {
      const Patch& b = patches[j];
      overlaps += a.left < b.right - 1e-9 && b.left < a.right - 1e-9 && a.top < b.bottom - 1e-9 &&
                  b.top < a.bottom - 1e-9;
    }
  }
  EXPECT_EQ(overlaps, 0);
}

TEST(TestChart, AreaRowIsTheMeanOverEachBox) {
  // Makes sure area samples equal the fine point-sampled mean, across edges and the sheet border.
  const std::unique_ptr<DocumentSource> chart = MakeTestChart();
  const double pitch = 1.0 / 150;
  const double yTop = 3.05;
  const double yBottom = yTop + 1.0 / 150;
  const uint32_t count = 1300;  // runs past the right edge onto the lid
  std::vector<float> r(count), g(count), b(count);
  chart->AreaRow(yTop, yBottom, -0.2, pitch, count, r.data(), g.data(), b.data());
  double worst = 0;
  for (uint32_t k = 0; k < count; k += 3) {
    double sum = 0;
    const int n = 40;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < 4; ++j) {
        sum += chart->Reflectance(-0.2 + (k + (i + 0.5) / n) * pitch, yTop + (j + 0.5) / 4 * (yBottom - yTop), 1);
      }
    }
    worst = std::max(worst, std::fabs(sum / (4 * n) - g[k]));
  }
  EXPECT_LT(worst, 0.03);
  EXPECT_FLOAT_EQ(r[0], 1.0f);          // the lid left of the sheet
  EXPECT_FLOAT_EQ(r[count - 1], 1.0f);  // and right of it
}

TEST(FlatDocument, IsUniformInsideAndLidOutside) {
  // Makes sure a flat document reads its reflectance on the sheet and 1 beyond it.
  const std::unique_ptr<DocumentSource> flat = MakeFlatDocument(0.4);
  EXPECT_DOUBLE_EQ(flat->Reflectance(4, 5, 2), 0.4f);
  EXPECT_DOUBLE_EQ(flat->Reflectance(9, 5, 0), 1.0);
  EXPECT_DOUBLE_EQ(flat->Reflectance(4, -0.1, 0), 1.0);
}

TEST(PnmDocument, ReadsGreyAndColourOf8And16Bits) {
  // Makes sure P5/P6 samples become reflectance value/maxval at the given dpi.
  const TempFile grey("grey.pgm", std::string("P5\n# comment\n2 1\n255\n") + char(0) + char(255));
  const std::unique_ptr<DocumentSource> g = LoadPnmDocument(grey, 100);
  ASSERT_TRUE(g);
  EXPECT_DOUBLE_EQ(g->WidthInches(), 0.02);
  EXPECT_NEAR(g->Reflectance(0.005, 0.005, 1), 0.0, 1e-9);
  EXPECT_NEAR(g->Reflectance(0.015, 0.005, 2), 1.0, 1e-9);
  std::string pixel16 = "P6 1 1 1000\n";
  for (int v : {0, 250, 1, 244, 3, 232}) pixel16 += char(v);  // 250, 500, 1000 big-endian
  const std::unique_ptr<DocumentSource> c = LoadPnmDocument(TempFile("colour.ppm", pixel16), 10);
  ASSERT_TRUE(c);
  EXPECT_NEAR(c->Reflectance(0.05, 0.05, 0), 0.25, 1e-4);
  EXPECT_NEAR(c->Reflectance(0.05, 0.05, 1), 0.5, 1e-4);
  EXPECT_NEAR(c->Reflectance(0.05, 0.05, 2), 1.0, 1e-4);
  // Area sampling over half the image and half the lid.
  float r = 0, gr = 0, b = 0;
  g->AreaRow(0, 0.01, 0.01, 0.02, 1, &r, &gr, &b);
  EXPECT_NEAR(gr, 1.0, 1e-6);
  g->AreaRow(0, 0.01, -0.01, 0.02, 1, &r, &gr, &b);
  EXPECT_NEAR(gr, 0.5, 1e-6);
}

struct MalformedCase {
  const char* name;
  std::string bytes;
  const char* problem;  // the reason given, as it stands
};

void PrintTo(const MalformedCase& malformed, std::ostream* out) { *out << malformed.name; }

class MalformedPnm : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedPnm, IsRefusedWithItsReason) {
  // Makes sure a file that is not a sound P5/P6 image yields no document, and
  // says why: the loader and the check without samples give the same reason.
  const TempFile file("bad.pnm", GetParam().bytes);
  std::string problem = "unset";
  EXPECT_EQ(LoadPnmDocument(file, 300, &problem), nullptr);
  EXPECT_EQ(problem, GetParam().problem);
  EXPECT_EQ(CheckPnmDocument(file), GetParam().problem);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, MalformedPnm,
    ::testing::Values(
        MalformedCase{"PlainTextGrey", "P2 1 1 255\n0", "not a binary PNM"},
        MalformedCase{"PlainTextColour", "P3\n1 1\n255\n0 0 0\n", "not a binary PNM"},
        MalformedCase{"Png", "\x89PNG\r\n\x1a\n", "not a binary PNM"},
        MalformedCase{"NoMagic", "XX 1 1 255\n0", "not a binary PNM"},
        MalformedCase{"ZeroWidth", "P5 0 1 255\n", "bad header: an empty image"},
        MalformedCase{"HugeDimensions", "P6\n# resolution 100000 dpi\n99999 99999 255\n",
                      "too large: more than 1 GiB of samples"},
        // 119 bytes declaring 32768 x 32768: refused from the header alone.
        MalformedCase{"HugeDeclaredInASmallFile",
                      "P5 32768 32768 255\n" + std::string(100, '\x80'),
                      "too large: 32768 x 32768 pixels at 300 dpi, larger than the glass "
                      "(307 x 320 mm)"},
        MalformedCase{"WiderThanTheGlass", "P5\n# resolution 10 dpi\n121 10 255\n",
                      "too large: 121 x 10 pixels at 10 dpi, larger than the glass "
                      "(307 x 320 mm)"},
        MalformedCase{"LongerThanTheGlass", "P6\n# resolution 2400 dpi\n100 30237 255\n",
                      "too large: 100 x 30237 pixels at 2400 dpi, larger than the glass "
                      "(307 x 320 mm)"},
        MalformedCase{"GlassSizedButTruncated", "P5\n# resolution 10 dpi\n120 125 255\n",
                      "truncated: 0 of 125 rows"},
        MalformedCase{"OverlongNumber", "P5 1000000000000 1 255\n", "bad header: no width"},
        MalformedCase{"MaxvalZero", "P5 1 1 0\n\x01", "bad header: maximum value 0 (1 to 65535)"},
        MalformedCase{"MaxvalAbove16Bits", "P5 1 1 70000\n\x01\x01",
                      "bad header: maximum value 70000 (1 to 65535)"},
        MalformedCase{"TruncatedData", "P6 2 2 255\n\x01\x02\x03", "truncated: 0 of 2 rows"},
        MalformedCase{"TruncatedRows", "P5 3 4 255\n" + std::string(7, '\x01'),
                      "truncated: 2 of 4 rows"},
        MalformedCase{"MissingHeaderField", "P5 1 255 ", "bad header: no maximum value"},
        MalformedCase{"SignInAField", "P5 -1 1 255\n\x01", "bad header: no width"},
        MalformedCase{"ZeroResolution", "P5\n# resolution 0 dpi\n1 1 255\n\x01",
                      "resolution out of range: the header's resolution comment (1 to 100000 dpi)"},
        MalformedCase{"EmptyFile", "", "not a binary PNM"}),
    [](const ::testing::TestParamInfo<MalformedCase>& malformed) {
      return std::string(malformed.param.name);
    });

TEST(PnmDocument, TheWholeGlassFits) {
  // Makes sure a document as large as the glass at its resolution (the
  // pixels a scan of the whole glass has) still lies on it.
  const std::string header = "P5\n# resolution 10 dpi\n120 125 255\n";
  const TempFile file("glass.pgm", header + std::string(120 * 125, '\x80'));
  std::string problem = "unset";
  const std::unique_ptr<DocumentSource> document = LoadPnmDocument(file, 300, &problem);
  ASSERT_TRUE(document) << problem;
  EXPECT_EQ(problem, "");
  EXPECT_DOUBLE_EQ(document->WidthInches(), 12.0);
  EXPECT_DOUBLE_EQ(document->HeightInches(), 12.5);
}

TEST(PnmDocument, ResolutionCommentSetsTheSize) {
  // Makes sure kvrscan's "# resolution N dpi" comment gives the document its
  // size, wherever it stands in the header; other comments leave the
  // caller's resolution.
  const std::string samples(12, '\x80');
  const struct {
    const char* header;
    double widthInches;
  } cases[] = {
      {"P5\n# resolution 600 dpi\n6 2\n255\n", 0.01},
      {"P5 6 # resolution   1200 dpi  \n2 255\n", 0.005},
      {"P5\n# scanned at 600 dpi\n6 2\n255\n", 0.06},
      {"P5\n# resolution 600 dots\n6 2\n255\n", 0.06},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    const std::unique_ptr<DocumentSource> document =
        LoadPnmDocument(TempFile("dpi.pgm", c.header + samples), 100);
    ASSERT_TRUE(document);
    EXPECT_DOUBLE_EQ(document->WidthInches(), c.widthInches);
    EXPECT_DOUBLE_EQ(document->HeightInches(), c.widthInches / 3);
  }
}

TEST(PnmDocument, PathsThatAreNoImageFileSayWhat) {
  // Makes sure a missing path, a directory and a FIFO are refused with the
  // reason, and a FIFO without blocking on it.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("kvrsim_paths_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string fifo = (folder / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string problem;
  EXPECT_EQ(LoadPnmDocument((folder / "missing.pnm").string(), 300, &problem), nullptr);
  EXPECT_EQ(problem, "cannot open: No such file or directory");
  EXPECT_EQ(LoadPnmDocument(folder.string(), 300, &problem), nullptr);
  EXPECT_EQ(problem, "is a directory");
  EXPECT_EQ(LoadPnmDocument(fifo, 300, &problem), nullptr);
  EXPECT_EQ(problem, "not a regular file");
  EXPECT_EQ(CheckPnmDocument(fifo), "not a regular file");
  std::filesystem::remove_all(folder);
}

TEST(PnmDocument, MissingFileAndBadDpiAreRefused) {
  // Makes sure an unreadable path or a non-positive dpi yields no document.
  EXPECT_EQ(LoadPnmDocument("/nonexistent/dir/image.pgm", 300), nullptr);
  const TempFile ok("ok.pgm", std::string("P5 1 1 255\n") + char(7));
  EXPECT_NE(LoadPnmDocument(ok, 300), nullptr);
  EXPECT_EQ(LoadPnmDocument(ok, 0), nullptr);
  EXPECT_EQ(LoadPnmDocument(ok, -5), nullptr);
}

}  // namespace
}  // namespace kvrsim
