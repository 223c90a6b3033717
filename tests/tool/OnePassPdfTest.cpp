// A batch PDF written in one pass: the file after every page (each prefix
// of the final file that ends an update) passes qpdf --check with that many
// pages, every page adds about the same bytes whatever its number, SIGKILL
// during page 4 leaves a valid three-page PDF, archival PDFs carry what
// PDF/A-2b asks for (read back with qpdf --json, pdfinfo -meta and
// pdffonts), and the failures a batch can meet (a bad or missing OCR
// language, the folder gone, the disk full) end it with one clear line,
// keeping what they say they keep.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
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

const std::vector<std::string> kGreyPage = {"--mode", "Gray", "--resolution", "200",
                                            "-x",     "60",   "-y",           "40"};

// Offsets just past each "%%EOF" line: where the file ended after each page.
std::vector<size_t> UpdateEnds(const std::string& pdf) {
  std::vector<size_t> ends;
  for (size_t at = pdf.find("%%EOF\n"); at != std::string::npos; at = pdf.find("%%EOF\n", at + 1)) {
    ends.push_back(at + 6);
  }
  return ends;
}

int PdfPageCount(const std::string& directory, const std::string& name) {
  const ToolRun info = RunProgram("pdfinfo", {name}, directory);
  std::smatch found;
  if (info.exitStatus != 0 ||
      !std::regex_search(info.standardOutput, found, std::regex("Pages: +(\\d+)"))) {
    return -1;
  }
  return std::stoi(found[1]);
}

TEST(OnePassPdf, IsACompletePdfAfterEveryPageAndEachPageCostsTheSame) {
  const ToolTestLock serial;
  TemporaryDirectory directory;
  const ToolRun run = RunTool(With(kGreyPage, {"--batch", "--batch-count", "4", "-o", "doc.pdf"}),
                              Simulated(), directory.Path());
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  const std::string pdf = testing::ReadWholeFile(directory.File("doc.pdf"));
  const std::vector<size_t> ends = UpdateEnds(pdf);
  ASSERT_EQ(ends.size(), 4u);
  EXPECT_EQ(ends.back(), pdf.size());
  for (size_t page = 1; page <= ends.size(); ++page) {
    const std::string name = "after" + std::to_string(page) + ".pdf";
    testing::WriteWholeFile(directory.File(name), pdf.substr(0, ends[page - 1]));
    const ToolRun check = RunProgram("qpdf", {"--check", name}, directory.Path());
    EXPECT_EQ(check.exitStatus, 0) << name << ": " << check.standardOutput << check.standardError;
    EXPECT_EQ(PdfPageCount(directory.Path(), name), static_cast<int>(page));
  }
  // The same page scanned again adds the same bytes, give or take the page
  // list of the page tree, the digits of larger numbers and the sensor noise
  // in the compressed image (well under 1 %); a document rewritten per page
  // would add all the pages before.
  const size_t second = ends[1] - ends[0];
  for (size_t page = 2; page < ends.size(); ++page) {
    const size_t added = ends[page] - ends[page - 1];
    EXPECT_LT(added > second ? added - second : second - added, 64 + second / 100)
        << "page " << page + 1 << " added " << added << " bytes, page 2 " << second;
  }
}

TEST(OnePassPdf, SigkillDuringPageFourLeavesAValidThreePagePdf) {
  const ToolTestLock serial;
  TemporaryDirectory directory;
  int errorPipe[2];
  ASSERT_EQ(pipe(errorPipe), 0);
  const std::vector<std::string> arguments =
      With({"--mode", "Gray", "--resolution", "300"}, {"--batch", "--batch-count", "6", "-o",
                                                      "doc.pdf"});
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(directory.Path().c_str()) != 0) _exit(127);
    setenv("KVRSCAN_SIMULATOR", "1", 1);
    dup2(errorPipe[1], STDERR_FILENO);
    close(errorPipe[0]);
    std::vector<char*> argv{const_cast<char*>(KVRSCAN_TOOL_PATH)};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(KVRSCAN_TOOL_PATH, argv.data());
    _exit(127);
  }
  ASSERT_GT(child, 0);
  close(errorPipe[1]);
  std::string seen;
  char chunk[256];
  ssize_t got = 0;
  while (seen.find("Scanning page 4") == std::string::npos &&
         (got = read(errorPipe[0], chunk, sizeof chunk)) > 0) {
    seen.append(chunk, static_cast<size_t>(got));
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(errorPipe[0]);
  ASSERT_NE(seen.find("Scanning page 4"), std::string::npos) << seen;
  ASSERT_TRUE(WIFSIGNALED(status));
  const ToolRun check = RunProgram("qpdf", {"--check", "doc.pdf"}, directory.Path());
  EXPECT_EQ(check.exitStatus, 0) << check.standardOutput << check.standardError;
  EXPECT_EQ(PdfPageCount(directory.Path(), "doc.pdf"), 3);
}

// What the XMP packet says for `element` (pdfaid:part, xmp:CreateDate ...).
std::string XmpValue(const std::string& xmp, const std::string& element) {
  std::smatch found;
  if (!std::regex_search(xmp, found, std::regex("<" + element + ">([^<]*)</" + element + ">"))) {
    return "";
  }
  return found[1];
}

std::string InfoValue(const std::string& info, const std::string& key) {
  std::smatch found;
  if (!std::regex_search(info, found, std::regex(key + ": +([^\\n]*)"))) return "";
  return found[1];
}

struct ArchivalCase {
  const char* name;
  std::vector<std::string> settings;
  const char* colourSpace;
  const char* document;  // on the glass: the chart, or the sample page with text
};

void PrintTo(const ArchivalCase& archival, std::ostream* out) {
  *out << archival.name;
}

const ArchivalCase kArchivalCases[] = {
    {"Colour", {"--mode", "Color", "--resolution", "200", "-x", "40", "-y", "30"}, "/DeviceRGB",
     "1"},
    {"Grey", {"--mode", "Gray", "--resolution", "200", "-x", "40", "-y", "30"}, "/DeviceGray",
     "1"},
    {"ColourJpegWithOcr",
     {"--mode", "Color", "--resolution", "200", "-x", "148", "-y", "30", "--jpeg-quality", "70",
      "--ocr"},
     "/DeviceRGB", KVRSCAN_TEXT_SAMPLE_PATH},
};

class ArchivalPdf : public ::testing::TestWithParam<ArchivalCase> {};

TEST_P(ArchivalPdf, CarriesWhatPdfA2bAsksFor) {
  const ArchivalCase& archival = GetParam();
  const ToolTestLock serial;
  TemporaryDirectory directory;
  ToolEnvironment environment = Simulated();
  environment.set["KVRSCAN_SIMULATOR"] = archival.document;
  const ToolRun run = RunTool(With(archival.settings, {"--batch", "--batch-count", "2", "--pdfa",
                                                      "-o", "doc.pdf"}),
                              environment, directory.Path());
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;

  // The identification, and the same producer, creator and dates as the
  // document information (pdfinfo -meta against pdfinfo).
  const ToolRun meta = RunProgram("pdfinfo", {"-meta", "doc.pdf"}, directory.Path());
  ASSERT_EQ(meta.exitStatus, 0) << meta.standardError;
  EXPECT_EQ(XmpValue(meta.standardOutput, "pdfaid:part"), "2");
  EXPECT_EQ(XmpValue(meta.standardOutput, "pdfaid:conformance"), "B");
  const ToolRun info = RunProgram("pdfinfo", {"-isodates", "doc.pdf"}, directory.Path());
  EXPECT_EQ(XmpValue(meta.standardOutput, "pdf:Producer"), InfoValue(info.standardOutput, "Producer"));
  EXPECT_EQ(XmpValue(meta.standardOutput, "xmp:CreatorTool"),
            InfoValue(info.standardOutput, "Creator"));
  EXPECT_EQ(XmpValue(meta.standardOutput, "xmp:CreateDate"),
            InfoValue(info.standardOutput, "CreationDate"));
  EXPECT_EQ(XmpValue(meta.standardOutput, "xmp:ModifyDate"),
            InfoValue(info.standardOutput, "ModDate"));
  EXPECT_EQ(InfoValue(info.standardOutput, "Encrypted"), "no");

  // qpdf's JSON of every object: the output intent with its ICC profile of
  // three components, only the device colour spaces the sRGB intent allows,
  // nothing of transparency, no encryption.
  const ToolRun json = RunProgram("qpdf", {"--json", "--json-key=qpdf", "doc.pdf"},
                                  directory.Path());
  ASSERT_EQ(json.exitStatus, 0) << json.standardError;
  const std::string& objects = json.standardOutput;
  EXPECT_NE(objects.find("\"/S\": \"/GTS_PDFA1\""), std::string::npos);
  EXPECT_NE(objects.find("\"/DestOutputProfile\""), std::string::npos);
  EXPECT_NE(objects.find("\"/N\": 3"), std::string::npos);
  EXPECT_NE(objects.find("\"/Subtype\": \"/XML\""), std::string::npos);
  EXPECT_NE(objects.find(std::string("\"/ColorSpace\": \"") + archival.colourSpace + "\""),
            std::string::npos);
  for (const char* forbidden : {"/SMask", "/Group", "/CA\"", "/ca\"", "/Encrypt", "/Interpolate\": true",
                                "/JavaScript", "/LZWDecode", "/DeviceCMYK"}) {
    EXPECT_EQ(objects.find(forbidden), std::string::npos) << forbidden;
  }
  const std::regex spaces("\"/ColorSpace\": \"(/[A-Za-z]+)\"");
  for (auto it = std::sregex_iterator(objects.begin(), objects.end(), spaces);
       it != std::sregex_iterator(); ++it) {
    EXPECT_EQ((*it)[1].str(), archival.colourSpace);
  }
  const ToolRun encryption = RunProgram("qpdf", {"--json", "--json-key=encrypt", "doc.pdf"},
                                        directory.Path());
  EXPECT_NE(encryption.standardOutput.find("\"encrypted\": false"), std::string::npos);

  // The profile itself: an ICC profile ("acsp" at byte 36) of RGB data.
  std::smatch profile;
  ASSERT_TRUE(std::regex_search(objects, profile,
                                std::regex("\"/DestOutputProfile\": \"(\\d+) 0 R\"")));
  const ToolRun icc = RunProgram("qpdf", {"--show-object=" + profile[1].str(),
                                          "--filtered-stream-data", "doc.pdf"},
                                 directory.Path());
  ASSERT_GT(icc.standardOutput.size(), 128u);
  EXPECT_EQ(icc.standardOutput.substr(36, 4), "acsp");
  EXPECT_EQ(icc.standardOutput.substr(16, 4), "RGB ");

  // Every font embedded (the OCR text layer's).
  const ToolRun fonts = RunProgram("pdffonts", {"doc.pdf"}, directory.Path());
  ASSERT_EQ(fonts.exitStatus, 0) << fonts.standardError;
  std::istringstream lines(fonts.standardOutput);
  int fontCount = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("name", 0) == 0 || line.rfind("----", 0) == 0 || line.empty()) continue;
    ++fontCount;
    EXPECT_NE(line.find(" yes "), std::string::npos) << line;
  }
  const bool withText = std::find(archival.settings.begin(), archival.settings.end(),
                                  std::string("--ocr")) != archival.settings.end();
  EXPECT_EQ(fontCount > 0, withText) << fonts.standardOutput;
}

INSTANTIATE_TEST_SUITE_P(Cases, ArchivalPdf, ::testing::ValuesIn(kArchivalCases),
                         [](const ::testing::TestParamInfo<ArchivalCase>& archival) {
                           return std::string(archival.param.name);
                         });

TEST(ArchivalPdf, NoPdfaWritesAPlainPdf) {
  const ToolTestLock serial;
  TemporaryDirectory directory;
  const ToolRun run = RunTool(With(kGreyPage, {"--no-pdfa", "-o", "doc.pdf"}), Simulated(),
                              directory.Path());
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  const ToolRun meta = RunProgram("pdfinfo", {"-meta", "doc.pdf"}, directory.Path());
  EXPECT_EQ(meta.standardOutput.find("pdfaid"), std::string::npos);
  EXPECT_EQ(PdfPageCount(directory.Path(), "doc.pdf"), 1);
}

struct BadCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string message;  // in the one line on standard error
  bool scans;           // whether any page was scanned before the failure
};

void PrintTo(const BadCase& bad, std::ostream* out) {
  *out << bad.name;
}

const BadCase kBadCases[] = {
    {"UnknownLanguage", {"--ocr=xyz", "-o", "doc.pdf"}, "unknown OCR language 'xyz'", false},
    {"LanguageNotInstalled",
     {"--ocr=eng+fra", "-o", "doc.pdf"},
     "OCR language 'fra' is not installed: install the package tesseract-ocr-fra",
     false},
    {"OcrWithImagePagesOnly", {"--ocr", "-o", "page.png"}, "--ocr needs somewhere to put the text",
     false},
};

class DocumentFailure : public ::testing::TestWithParam<BadCase> {};

TEST_P(DocumentFailure, IsOneClearLineBeforeAnythingIsScanned) {
  const BadCase& bad = GetParam();
  const ToolTestLock serial;
  TemporaryDirectory directory;
  ToolEnvironment environment = Simulated();
  // The French data must be missing for its case, whatever is installed.
  environment.set["TESSDATA_PREFIX"] = KVRSCAN_TESSDATA_FOR_TESTS;
  const ToolRun run = RunTool(With(kGreyPage, bad.arguments), environment, directory.Path());
  EXPECT_NE(run.exitStatus, 0);
  EXPECT_NE(run.standardError.find(bad.message), std::string::npos) << run.standardError;
  EXPECT_EQ(std::count(run.standardError.begin(), run.standardError.end(), '\n'), 1)
      << run.standardError;
  EXPECT_EQ(run.standardError.find("Scanning"), std::string::npos);
  EXPECT_TRUE(directory.Names().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, DocumentFailure, ::testing::ValuesIn(kBadCases),
                         [](const ::testing::TestParamInfo<BadCase>& bad) {
                           return std::string(bad.param.name);
                         });

TEST(DocumentFailure, OutputFolderGoneMidBatchStopsTheBatch) {
  const ToolTestLock serial;
  TemporaryDirectory directory;
  const std::string folder = directory.File("out");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  // Removes the folder as soon as the first page has made the PDF appear.
  std::thread remover([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(folder + "/doc.pdf") &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::filesystem::remove_all(folder);
  });
  const ToolRun run = RunTool({"--mode", "Gray", "--resolution", "300", "--batch",
                               "--batch-count", "8", "-o", "out/doc.pdf"},
                              Simulated(), directory.Path());
  remover.join();
  EXPECT_EQ(run.exitStatus, 1) << run.standardError;
  EXPECT_NE(run.standardError.find("'out/doc.pdf' is no longer there"), std::string::npos)
      << run.standardError;
  EXPECT_EQ(run.standardError.find("Scanned page 8"), std::string::npos) << run.standardError;
}

TEST(DocumentFailure, DiskFullMidPageKeepsTheEarlierPagesValid) {
  // A 3 MiB tmpfs in a mount namespace of its own: two pages fit, the third
  // does not. Needs the right to mount (root, or a user namespace).
  const ToolTestLock serial;
  TemporaryDirectory directory;
  const std::string mountPoint = directory.File("small");
  ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
  const ToolRun probe = RunProgram("unshare", {"-m", "-r", "true"}, directory.Path());
  const ToolRun probeRoot = RunProgram("unshare", {"-m", "true"}, directory.Path());
  if (probe.exitStatus != 0 && probeRoot.exitStatus != 0) {
    GTEST_SKIP() << "no mount namespace here: " << probe.standardError;
  }
  const std::string script =
      "mount -t tmpfs -o size=3m tmpfs small || exit 90; "
      "KVRSCAN_SIMULATOR=1 '" KVRSCAN_TOOL_PATH "' --mode Gray --resolution 200 --batch "
      "--batch-count 6 -o small/doc.pdf; echo \"status $?\"; "
      "qpdf --check small/doc.pdf >/dev/null 2>&1; echo \"check $?\"; "
      "pdfinfo small/doc.pdf | grep Pages; ls -a small";
  ToolRun run = RunProgram("unshare", {"-m", "sh", "-c", script}, directory.Path());
  if (run.exitStatus == 90 || probeRoot.exitStatus != 0) {
    run = RunProgram("unshare", {"-m", "-r", "sh", "-c", script}, directory.Path());
  }
  ASSERT_EQ(run.standardOutput.find("status 0"), std::string::npos) << run.standardOutput;
  EXPECT_NE(run.standardOutput.find("status 1"), std::string::npos) << run.standardOutput;
  EXPECT_NE(run.standardError.find("No space left on device"), std::string::npos)
      << run.standardError;
  EXPECT_NE(run.standardError.find("before it are kept"), std::string::npos) << run.standardError;
  EXPECT_NE(run.standardOutput.find("check 0"), std::string::npos) << run.standardOutput;
  std::smatch pages;
  ASSERT_TRUE(std::regex_search(run.standardOutput, pages, std::regex("Pages: +(\\d+)")))
      << run.standardOutput;
  EXPECT_GE(std::stoi(pages[1]), 1);
  EXPECT_LT(std::stoi(pages[1]), 6);
  // No temporary file is left behind.
  EXPECT_EQ(run.standardOutput.find(".kvrscan-"), std::string::npos) << run.standardOutput;
}

}  // namespace
}  // namespace kvrscan
