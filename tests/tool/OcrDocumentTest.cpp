// Searchable documents end to end: pages of text drawn from DejaVu are put on
// the virtual scanner's glass, scanned with --ocr, and read back from the PDF
// with poppler's pdftotext: the words come back (at least 98 % at 300 dpi,
// 95 % at 200 dpi), each on the box where it was printed (pdftotext -bbox),
// the page images are the very streams of the same scan without --ocr, and
// -o FILE.txt / --text FILE hold the same text. The tests are named Ocr* so
// the ThreadSanitizer run can leave Tesseract out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "TextPage.h"
#include "ToolProcess.h"
#include "ToolTestFiles.h"

namespace kvrscan {
namespace {

using testing::RunProgram;
using testing::RunTool;
using testing::With;
using testing::Simulated;
using testing::TemporaryDirectory;
using testing::ToolEnvironment;
using testing::ToolRun;
using testing::ToolTestLock;

constexpr double kPointsPerPixel = 72.0 / 300.0;  // the drawn pages are 300 dpi

// A page of the sample prose at 12 points, 165 x 90 mm: small enough for a
// quick OCR, large enough for a hundred words.
kvrsample::TextPage DrawPage() {
  kvrsample::TextLayout layout;
  layout.width = 1950;
  layout.height = 1060;
  layout.margin = 60;
  layout.points = 12.0;
  kvrsample::TextPage page;
  std::string error;
  EXPECT_EQ(kvrsample::DrawTextPage(layout, kvrsample::SampleLines(), page, error), 1) << error;
  return page;
}

// A page of text drawn and put on the virtual scanner's glass (text.pnm in
// the test's directory), read by one test at a time.
class TextPageOnGlass : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_EQ(kvrsample::WritePgm(page, directory.File("text.pnm"), error), 1) << error;
  }

  const ToolTestLock serial;
  TemporaryDirectory directory;
  const kvrsample::TextPage page = DrawPage();
  const ToolEnvironment environment = Simulated(directory.File("text.pnm"));
};

const std::vector<std::string> kArea = {"--mode", "Gray", "-x", "165", "-y", "90"};

// Lower case, without punctuation at either end: how a reader searches.
std::string Normalised(const std::string& word) {
  std::string out;
  for (const char c : word) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return out;
}

// The fraction of `drawn` words found among `text`'s words (each found word
// used once).
double Recovered(const std::vector<kvrsample::DrawnWord>& drawn, const std::string& text) {
  std::map<std::string, int> found;
  std::istringstream words(text);
  for (std::string word; words >> word;) ++found[Normalised(word)];
  size_t hits = 0;
  for (const kvrsample::DrawnWord& word : drawn) {
    int& left = found[Normalised(word.text)];
    if (left > 0) {
      --left;
      ++hits;
    }
  }
  return drawn.empty() ? 0.0 : static_cast<double>(hits) / drawn.size();
}

struct BoxedWord {
  std::string text;
  double xMin, yMin, xMax, yMax;  // points, origin top left
};

std::vector<BoxedWord> WordBoxes(const std::string& bboxHtml) {
  std::vector<BoxedWord> words;
  const std::regex word(
      "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)"
      "</word>");
  for (auto it = std::sregex_iterator(bboxHtml.begin(), bboxHtml.end(), word);
       it != std::sregex_iterator(); ++it) {
    words.push_back({(*it)[5], std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]),
                     std::stod((*it)[4])});
  }
  return words;
}

struct OcrCase {
  const char* name;
  const char* resolution;
  double minimumRecovered;
};

void PrintTo(const OcrCase& ocr, std::ostream* out) {
  *out << ocr.name;
}

const OcrCase kOcrCases[] = {
    {"At300Dpi", "300", 0.98},
    {"At200Dpi", "200", 0.95},
};

class OcrSearchablePdf : public TextPageOnGlass, public ::testing::WithParamInterface<OcrCase> {};

TEST_P(OcrSearchablePdf, GivesBackThePrintedWordsOnTheirBoxes) {
  const OcrCase& ocr = GetParam();

  const ToolRun run = RunTool(With(kArea, {"--resolution", ocr.resolution, "--ocr", "-o",
                                           "doc.pdf"}),
                              environment, directory.Path());
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  const ToolRun text = RunProgram("pdftotext", {"doc.pdf", "-"}, directory.Path());
  ASSERT_EQ(text.exitStatus, 0) << text.standardError;
  EXPECT_GE(Recovered(page.words, text.standardOutput), ocr.minimumRecovered)
      << text.standardOutput;

  // Each word read is where it was printed: its box from pdftotext, in the
  // page's points, on the drawn box (the scan starts a fraction of a
  // millimetre below the glass's edge, within the tolerance).
  const ToolRun boxes = RunProgram("pdftotext", {"-bbox", "doc.pdf", "-"}, directory.Path());
  ASSERT_EQ(boxes.exitStatus, 0) << boxes.standardError;
  const std::vector<BoxedWord> read = WordBoxes(boxes.standardOutput);
  ASSERT_FALSE(read.empty());
  constexpr double kTolerance = 3.0;  // points, about 1 mm
  size_t placed = 0;
  for (const kvrsample::DrawnWord& drawn : page.words) {
    for (const BoxedWord& word : read) {
      if (Normalised(word.text) != Normalised(drawn.text)) continue;
      if (std::abs(word.xMin - drawn.left * kPointsPerPixel) < kTolerance &&
          std::abs(word.xMax - drawn.right * kPointsPerPixel) < kTolerance &&
          std::abs(word.yMax - drawn.bottom * kPointsPerPixel) < kTolerance &&
          std::abs(word.yMin - drawn.top * kPointsPerPixel) < kTolerance) {
        ++placed;
        break;
      }
    }
  }
  EXPECT_GE(static_cast<double>(placed) / page.words.size(), ocr.minimumRecovered)
      << boxes.standardOutput;
}

INSTANTIATE_TEST_SUITE_P(Cases, OcrSearchablePdf, ::testing::ValuesIn(kOcrCases),
                         [](const ::testing::TestParamInfo<OcrCase>& ocr) {
                           return std::string(ocr.param.name);
                         });

// The raw (still encoded) bytes of the first page image, by qpdf.
std::string RawImageStream(const std::string& directory, const std::string& pdf) {
  const ToolRun list = RunProgram("pdfimages", {"-list", pdf}, directory);
  std::smatch found;
  const std::regex row("\\n +1 +0 +image +\\d+ +\\d+ +\\w+ +\\d+ +\\d+ +\\w+ +\\w+ +(\\d+) +0 ");
  if (!std::regex_search(list.standardOutput, found, row)) {
    ADD_FAILURE() << list.standardOutput;
    return "";
  }
  const ToolRun raw = RunProgram("qpdf", {"--show-object=" + found[1].str(),
                                          "--raw-stream-data", pdf}, directory);
  EXPECT_EQ(raw.exitStatus, 0) << raw.standardError;
  return raw.standardOutput;
}

struct StreamCase {
  const char* name;
  std::vector<std::string> encoding;
};

void PrintTo(const StreamCase& stream, std::ostream* out) {
  *out << stream.name;
}

const StreamCase kStreamCases[] = {
    {"Lossless", {}},
    {"Jpeg", {"--jpeg-quality", "80"}},
};

class OcrPageImage : public TextPageOnGlass,
                     public ::testing::WithParamInterface<StreamCase> {};

TEST_P(OcrPageImage, IsTheSameStreamAsWithoutOcr) {
  const std::vector<std::string> settings = With(kArea, GetParam().encoding);
  const ToolRun plain = RunTool(With(settings, {"-o", "plain.pdf"}), environment,
                                directory.Path());
  ASSERT_EQ(plain.exitStatus, 0) << plain.standardError;
  const ToolRun read = RunTool(With(settings, {"--ocr", "-o", "read.pdf"}), environment,
                               directory.Path());
  ASSERT_EQ(read.exitStatus, 0) << read.standardError;
  const std::string without = RawImageStream(directory.Path(), "plain.pdf");
  const std::string with = RawImageStream(directory.Path(), "read.pdf");
  ASSERT_GT(without.size(), 1000u);
  EXPECT_TRUE(without == with) << without.size() << " bytes without OCR, " << with.size()
                               << " with";
  // The OCR run's file differs only by its text layer: it has one.
  const ToolRun fonts = RunProgram("pdffonts", {"read.pdf"}, directory.Path());
  EXPECT_NE(fonts.standardOutput.find("GlyphLessFont"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, OcrPageImage, ::testing::ValuesIn(kStreamCases),
                         [](const ::testing::TestParamInfo<StreamCase>& stream) {
                           return std::string(stream.param.name);
                         });

class OcrText : public TextPageOnGlass {};

TEST_F(OcrText, TextFileAndTextOptionHoldTheWordsPagesApart) {
  // -o FILE.txt alone, and --text beside a PDF, for a batch of two pages:
  // the text of each page, a form feed between them.
  const std::vector<std::string> batch = With(kArea, {"--resolution", "200", "--batch",
                                                      "--batch-count", "2"});
  const ToolRun alone = RunTool(With(batch, {"-o", "pages.txt"}), environment, directory.Path());
  ASSERT_EQ(alone.exitStatus, 0) << alone.standardError;
  const ToolRun beside = RunTool(With(batch, {"--ocr=eng+deu", "--text", "beside.txt", "-o",
                                              "doc.pdf"}),
                                 environment, directory.Path());
  ASSERT_EQ(beside.exitStatus, 0) << beside.standardError;
  for (const char* name : {"pages.txt", "beside.txt"}) {
    const std::string text = testing::ReadWholeFile(directory.File(name));
    const size_t pageBreak = text.find('\f');
    ASSERT_NE(pageBreak, std::string::npos) << name;
    EXPECT_EQ(text.find('\f', pageBreak + 1), std::string::npos) << name;
    EXPECT_GE(Recovered(page.words, text.substr(0, pageBreak)), 0.95) << name << text;
    EXPECT_GE(Recovered(page.words, text.substr(pageBreak + 1)), 0.95) << name << text;
  }
}

// --text beside pages written to files of their own (image files, or a PDF
// per page with its own text layer): the one text file holds every page,
// and the page files are what the same batch writes without it.
TEST_F(OcrText, TextBesidePageFilesHoldsEveryPage) {
  const std::vector<std::string> batch = With(kArea, {"--resolution", "200", "--batch",
                                                      "--batch-count", "2"});
  const ToolRun plain = RunTool(With(batch, {"--batch=plain%d.png"}), environment,
                                directory.Path());
  ASSERT_EQ(plain.exitStatus, 0) << plain.standardError;
  struct Beside {
    std::vector<std::string> output;
    std::string firstPage;
  };
  const Beside cases[] = {
      {{"--batch=page%d.png", "--text", "images.txt"}, "page1.png"},
      {{"--batch=doc%d.pdf", "--ocr", "--text", "documents.txt"}, "doc1.pdf"},
  };
  for (const Beside& beside : cases) {
    const ToolRun run = RunTool(With(batch, beside.output), environment, directory.Path());
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    const std::string name = beside.output.back();
    const std::string text = testing::ReadWholeFile(directory.File(name));
    const size_t pageBreak = text.find('\f');
    ASSERT_NE(pageBreak, std::string::npos) << name << ": " << text;
    EXPECT_GE(Recovered(page.words, text.substr(0, pageBreak)), 0.95) << name << text;
    EXPECT_GE(Recovered(page.words, text.substr(pageBreak + 1)), 0.95) << name << text;
  }
  for (const char* png : {"1.png", "2.png"}) {
    EXPECT_TRUE(testing::ReadWholeFile(directory.File(std::string("page") + png)) ==
                testing::ReadWholeFile(directory.File(std::string("plain") + png)))
        << "page" << png << " differs from the batch without --text";
  }
  const ToolRun layer = RunProgram("pdftotext", {"doc2.pdf", "-"}, directory.Path());
  EXPECT_GE(Recovered(page.words, layer.standardOutput), 0.95) << layer.standardOutput;
}

TEST(OcrSample, TheShippedTextPageBecomesASearchablePdf) {
  // kvrscan --simulate=<sample> --ocr -o doc.pdf, the sample made at build time.
  const ToolTestLock serial;
  TemporaryDirectory directory;
  ToolEnvironment environment;
  environment.set["OMP_THREAD_LIMIT"] = "1";
  const ToolRun run = RunTool({"--simulate=" KVRSCAN_TEXT_SAMPLE_PATH, "--mode", "Gray",
                               "--resolution", "200", "-x", "148", "-y", "105", "--ocr", "-o",
                               "doc.pdf"},
                              environment, directory.Path());
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  const ToolRun text = RunProgram("pdftotext", {"doc.pdf", "-"}, directory.Path());
  EXPECT_NE(text.standardOutput.find("quick brown fox"), std::string::npos)
      << text.standardOutput;
}

}  // namespace
}  // namespace kvrscan
