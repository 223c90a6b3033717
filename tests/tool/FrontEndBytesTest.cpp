// The same page, the same bytes, whichever front end asked for it: a scan
// by kvrscan and the same scan read through the SANE backend by the
// project's own front end (tests/sane/sane_frontend.c, case document-file,
// which writes the frame through the document library) give identical
// files. In a PDF only the document's information and metadata may differ
// (the program's name, the moment of writing, the file's identifier); every
// other object, the page image's encoded stream among them, is the same.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ToolProcess.h"
#include "ToolTestFiles.h"

namespace kvrscan {
namespace {

using testing::RunProgram;
using testing::RunTool;
using testing::TemporaryDirectory;
using testing::ToolEnvironment;
using testing::ToolRun;
using testing::ToolTestLock;

struct SameScan {
  const char* name;
  const char* mode;
  int depth;
  int dpi;
  double area[4];  // left, top, width, height in mm
  const char* file;  // its suffix chooses the format
  bool onTextPage;   // the sample text page on the glass; else the built-in chart
};

void PrintTo(const SameScan& scan, std::ostream* out) {
  *out << scan.name;
}

const SameScan kSameScans[] = {
    {"ColourPng", "Color", 8, 300, {12.7, 25.4, 25.4, 12.7}, "page.png", false},
    {"Grey16Tiff", "Gray", 16, 200, {0, 0, 30.48, 20.32}, "page.tif", false},
    {"Colour16Pnm", "Color", 16, 200, {50.8, 10.16, 10.16, 15.24}, "page.pnm", false},
    {"GreyJpeg", "Gray", 8, 300, {25.4, 25.4, 20.32, 20.32}, "page.jpg", false},
    {"TextPagePdf", "Gray", 8, 300, {0, 0, 50.8, 25.4}, "page.pdf", true},
    {"Colour16Pdf", "Color", 16, 200, {5.08, 5.08, 25.4, 20.32}, "page.pdf", false},
};

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// qpdf's view of one object of a PDF: its dictionary (or value), and for a
// stream its still-encoded data.
std::string ObjectBytes(const std::string& directory, const std::string& pdf, int object) {
  const std::string which = "--show-object=" + std::to_string(object);
  const ToolRun shown = RunProgram("qpdf", {which, pdf}, directory);
  EXPECT_EQ(shown.exitStatus, 0) << shown.standardError;
  std::string bytes = shown.standardOutput;
  if (bytes.rfind("Object is stream", 0) == 0) {
    const ToolRun raw = RunProgram("qpdf", {which, "--raw-stream-data", pdf}, directory);
    EXPECT_EQ(raw.exitStatus, 0) << raw.standardError;
    bytes += raw.standardOutput;
  }
  return bytes;
}

std::set<int> ObjectNumbers(const std::string& directory, const std::string& pdf) {
  const ToolRun xref = RunProgram("qpdf", {"--show-xref", pdf}, directory);
  EXPECT_EQ(xref.exitStatus, 0) << xref.standardError;
  std::set<int> numbers;
  std::istringstream lines(xref.standardOutput);
  for (std::string line; std::getline(lines, line);) {
    int number = 0;
    char kind[16] = {};
    if (std::sscanf(line.c_str(), "%d/0: %15s", &number, kind) == 2 &&
        std::string(kind) == "uncompressed;") {
      numbers.insert(number);
    }
  }
  return numbers;
}

// The object that `key` refers to in `dictionary` ("/Info 2 0 R"), or 0.
int ReferenceIn(const std::string& dictionary, const std::string& key) {
  const size_t at = dictionary.find(key + " ");
  int number = 0;
  if (at == std::string::npos ||
      std::sscanf(dictionary.c_str() + at + key.size(), " %d 0 R", &number) != 1) {
    return 0;
  }
  return number;
}

class FrontEnds : public ::testing::TestWithParam<SameScan> {};

TEST_P(FrontEnds, WriteTheSameBytesForTheSameScan) {
#ifndef KVRSCAN_SANE_FRONTEND
  GTEST_SKIP() << "no SANE backend in this build";
#else
  const SameScan& scan = GetParam();
  if (!testing::BuildWritesFormatsOf({"-o", scan.file})) GTEST_SKIP() << "format not built";
  const ToolTestLock serial;
  TemporaryDirectory directory;
  const std::string document = scan.onTextPage ? KVRSCAN_TEXT_SAMPLE_PATH : "-";
  const ToolEnvironment environment = testing::Simulated(scan.onTextPage ? document : "1");
  const double* area = scan.area;
  const ToolRun tool = RunTool({"--mode", scan.mode, "--depth", std::to_string(scan.depth),
                                "--resolution", std::to_string(scan.dpi), "-l", Number(area[0]),
                                "-t", Number(area[1]), "-x", Number(area[2]), "-y",
                                Number(area[3]), "-o", directory.File(std::string("tool-") + scan.file)},
                               environment, directory.Path());
  ASSERT_EQ(tool.exitStatus, 0) << tool.standardError;
  const ToolRun sane = RunProgram(
      KVRSCAN_SANE_FRONTEND,
      {KVRSCAN_SANE_BACKEND, "document-file", document, scan.mode, std::to_string(scan.depth),
       std::to_string(scan.dpi), Number(area[0]), Number(area[1]), Number(area[0] + area[2]),
       Number(area[1] + area[3]), directory.File(std::string("sane-") + scan.file)},
      directory.Path());
  ASSERT_EQ(sane.exitStatus, 0) << sane.standardError;

  const std::string toolFile = std::string("tool-") + scan.file;
  const std::string saneFile = std::string("sane-") + scan.file;
  const std::string toolBytes = testing::ReadWholeFile(directory.File(toolFile));
  const std::string saneBytes = testing::ReadWholeFile(directory.File(saneFile));
  ASSERT_GT(toolBytes.size(), 1000u);
  if (std::string(scan.file).find(".pdf") == std::string::npos) {
    EXPECT_TRUE(toolBytes == saneBytes)
        << toolBytes.size() << " bytes from kvrscan, " << saneBytes.size() << " through SANE";
    return;
  }
  const std::set<int> objects = ObjectNumbers(directory.Path(), toolFile);
  ASSERT_GE(objects.size(), 4u);
  EXPECT_EQ(ObjectNumbers(directory.Path(), saneFile), objects);
  const ToolRun trailer = RunProgram("qpdf", {"--show-object=trailer", toolFile}, directory.Path());
  const int info = ReferenceIn(trailer.standardOutput, "/Info");
  const int catalog = ReferenceIn(trailer.standardOutput, "/Root");
  const int metadata =
      ReferenceIn(ObjectBytes(directory.Path(), toolFile, catalog), "/Metadata");
  ASSERT_GT(info, 0) << trailer.standardOutput;
  int compared = 0;
  for (const int object : objects) {
    if (object == info || object == metadata) continue;
    EXPECT_TRUE(ObjectBytes(directory.Path(), toolFile, object) ==
                ObjectBytes(directory.Path(), saneFile, object))
        << "object " << object << " differs";
    ++compared;
  }
  EXPECT_GE(compared, 4);  // catalog, page tree, page, its contents and image
  const ToolRun images = RunProgram("pdfimages", {"-list", saneFile}, directory.Path());
  EXPECT_NE(images.standardOutput.find(" image "), std::string::npos) << images.standardOutput;
#endif
}

INSTANTIATE_TEST_SUITE_P(Cases, FrontEnds, ::testing::ValuesIn(kSameScans),
                         [](const ::testing::TestParamInfo<SameScan>& scan) {
                           return std::string(scan.param.name);
                         });

}  // namespace
}  // namespace kvrscan
