// Batches end to end on the virtual scanner: the prompt on standard input,
// the front-panel button, Ctrl-C during a page and a page that cannot be
// written each end the batch as described, keeping the pages finished before.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "DocumentReaders.h"
#include "ToolProcess.h"
#include "ToolTestFiles.h"

namespace kvrscan {
namespace {

using testing::RunTool;
using testing::With;
using testing::Simulated;
using testing::TemporaryDirectory;
using testing::ToolEnvironment;
using testing::ToolRun;
using testing::ToolTestLock;

// A small grey area: each page takes a fraction of a second.
const std::vector<std::string> kSmallPage = {"--mode", "Gray", "--resolution", "200",
                                             "-x",     "20",   "-y",           "15"};

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

int PdfPages(const std::string& path) {
  testing::PdfFacts facts;
  std::string error;
  if (!testing::InspectPdf(path, facts, error)) {
    ADD_FAILURE() << error;
    return -1;
  }
  EXPECT_EQ(facts.images.size(), size_t(facts.pages));
  return facts.pages;
}

struct PromptCase {
  const char* name;
  const char* input;  // standard input: Enter per further page, then q or its end
  std::vector<std::string> pages;
};

void PrintTo(const PromptCase& prompt, std::ostream* out) {
  *out << prompt.name;
}

const PromptCase kPromptCases[] = {
    {"EnterThenQ", "\nq\n", {"p1.pnm", "p2.pnm"}},
    {"EndOfInputAtOnce", "", {"p1.pnm"}},
    {"TwoEntersThenEndOfInput", "\n\n", {"p1.pnm", "p2.pnm", "p3.pnm"}},
};

class BatchPrompt : public ::testing::TestWithParam<PromptCase> {};

TEST_P(BatchPrompt, ScansAPagePerEnterAndStopsOnQOrEndOfInput) {
  // The first page is scanned at once; each further one waits for Enter.
  const ToolTestLock serial;
  const PromptCase& prompt = GetParam();
  TemporaryDirectory directory;
  ToolEnvironment environment = Simulated();
  environment.standardInput = prompt.input;
  const ToolRun run = RunTool(With(kSmallPage, {"--batch=p%d.pnm", "--batch-prompt"}),
                              environment, directory.Path());
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_EQ(directory.Names(), prompt.pages);
  EXPECT_EQ(Occurrences(run.standardError, "press Enter"), prompt.pages.size())
      << run.standardError;
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchPrompt, ::testing::ValuesIn(kPromptCases),
                         [](const ::testing::TestParamInfo<PromptCase>& prompt) {
                           return std::string(prompt.param.name);
                         });

TEST(Batch, DefaultNamesCountFromTheStartNumber) {
  if (!testing::BuildWritesFormatsOf({"page.png"})) GTEST_SKIP() << "PNG: not in this build";
  const ToolTestLock serial;
  TemporaryDirectory directory;
  const ToolRun run =
      RunTool(With(kSmallPage, {"--batch", "--batch-count", "2", "--batch-start", "9",
                                "--format", "png"}),
              Simulated(), directory.Path());
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_EQ(directory.Names(), (std::vector<std::string>{"page009.png", "page010.png"}));
  std::string report;
  EXPECT_EQ(testing::CheckPng(directory.File("page010.png"), report), 1) << report;
}

TEST(Batch, APatternOfPdfNamesGivesADocumentPerPage) {
  if (!testing::BuildWritesFormatsOf({"doc.pdf"})) GTEST_SKIP() << "PDF: not in this build";
  const ToolTestLock serial;
  TemporaryDirectory directory;
  const ToolRun run = RunTool(With(kSmallPage, {"--batch=p%d.pdf", "--batch-count", "2"}),
                              Simulated(), directory.Path());
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_EQ(directory.Names(), (std::vector<std::string>{"p1.pdf", "p2.pdf"}));
  EXPECT_EQ(PdfPages(directory.File("p1.pdf")), 1);
  EXPECT_EQ(PdfPages(directory.File("p2.pdf")), 1);
}

TEST(Batch, WaitsForTheFrontPanelButtonBeforeEachPage) {
  // The virtual scanner's button is pressed 300 ms after the first look at
  // it and 300 ms after each press was read: two pages need two presses, so
  // the batch cannot end sooner than 600 ms.
  if (!testing::BuildWritesFormatsOf({"doc.pdf"})) GTEST_SKIP() << "PDF: not in this build";
  const ToolTestLock serial;
  TemporaryDirectory directory;
  ToolEnvironment environment = Simulated();
  environment.unset.clear();
  environment.set["KVRSCAN_SIMULATOR_BUTTON"] = "300";
  const auto start = std::chrono::steady_clock::now();
  const ToolRun run =
      RunTool(With(kSmallPage, {"--batch-count", "2", "--wait-for-button", "-o", "doc.pdf"}),
              environment, directory.Path());
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_EQ(Occurrences(run.standardError, "Waiting for the scanner's button"), 2u)
      << run.standardError;
  EXPECT_GE(elapsed, std::chrono::milliseconds(600));
  EXPECT_EQ(PdfPages(directory.File("doc.pdf")), 2);
  EXPECT_EQ(directory.Names(), std::vector<std::string>{"doc.pdf"});
}

TEST(Batch, CtrlCDuringPageTwoKeepsAOnePagePdf) {
  // SIGINT while page 2 starts: the scan is stopped (the carriage homed),
  // the tool ends with 130, and doc.pdf is a valid document of page 1 with
  // no temporary file left beside it.
  if (!testing::BuildWritesFormatsOf({"doc.pdf"})) GTEST_SKIP() << "PDF: not in this build";
  const ToolTestLock serial;
  TemporaryDirectory directory;
  const ToolRun run = testing::RunToolAndInterrupt(
      With(kSmallPage, {"--batch-count", "3", "-o", "doc.pdf"}), Simulated(), directory.Path(),
      "Scanning page 2");
  EXPECT_EQ(run.exitStatus, 130) << run.standardError;
  EXPECT_NE(run.standardError.find("cancelled; 1 page kept (doc.pdf)"), std::string::npos)
      << run.standardError;
  EXPECT_EQ(directory.Names(), std::vector<std::string>{"doc.pdf"});
  EXPECT_EQ(PdfPages(directory.File("doc.pdf")), 1);
}

TEST(Batch, CtrlCAtThePromptKeepsThePagesDone) {
  // Standard input is a terminal on which nothing is typed: after page 1 the
  // batch waits at the prompt until SIGINT, then ends with 130 and keeps
  // page 1.
  if (!testing::BuildWritesFormatsOf({"doc.pdf"})) GTEST_SKIP() << "PDF: not in this build";
  const ToolTestLock serial;
  TemporaryDirectory directory;
  ToolEnvironment environment = Simulated();
  environment.inputFromTerminal = true;
  const ToolRun run = testing::RunToolAndInterrupt(
      With(kSmallPage, {"--batch-prompt", "-o", "doc.pdf"}), environment, directory.Path(),
      "Place page 2");
  EXPECT_EQ(run.exitStatus, 130) << run.standardError;
  EXPECT_NE(run.standardError.find("cancelled; 1 page kept (doc.pdf)"), std::string::npos)
      << run.standardError;
  EXPECT_EQ(PdfPages(directory.File("doc.pdf")), 1);
}

TEST(Batch, AFailedPageStopsTheBatchAndKeepsTheEarlierPages) {
  // Page 2's file cannot be created (a directory has its name): the batch
  // stops there, before page 2 is scanned, with status 1 and a message
  // naming it; page 1 stays whole and page 3 is never scanned.
  const ToolTestLock serial;
  TemporaryDirectory directory;
  ASSERT_EQ(mkdir(directory.File("page2.pnm").c_str(), 0700), 0);
  const ToolRun run =
      RunTool(With(kSmallPage, {"--batch=page%d.pnm", "--batch-count", "3"}), Simulated(),
              directory.Path());
  EXPECT_EQ(run.exitStatus, 1) << run.standardError;
  EXPECT_NE(run.standardError.find("kvrscan: 'page2.pnm' is a directory, not a file"),
            std::string::npos)
      << run.standardError;
  EXPECT_EQ(directory.Names(), (std::vector<std::string>{"page1.pnm", "page2.pnm"}));
  testing::DecodedImage page;
  std::string error;
  EXPECT_EQ(testing::ReadPnm(directory.File("page1.pnm"), page, error), 1) << error;
}

}  // namespace
}  // namespace kvrscan
