// The built kvrscan binary on its failure paths: a bad option, a scanner
// claimed by another client and a missing scanner each give one clear line on
// standard error, a non-zero exit status and no output file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "KVRScanSDK.h"
#include "ToolProcess.h"
#include "ToolTestFiles.h"

namespace kvrscan {
namespace {

using testing::RunTool;
using testing::TemporaryDirectory;
using testing::ToolEnvironment;
using testing::ToolRun;
using testing::ToolTestLock;

// Counts the lines of a message; every failure is reported in exactly one.
size_t LineCount(const std::string& text) {
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

struct FailureCase {
  const char* name;
  std::vector<std::string> arguments;
  bool claimScannerFirst;  // this test process holds the scanner meanwhile
  bool simulate;           // otherwise the real USB scanner (none is attached)
  int exitStatus;
  const char* message;
};

void PrintTo(const FailureCase& failure, std::ostream* out) {
  *out << failure.name;
}

const FailureCase kFailureCases[] = {
    {"BadOption",
     {"--depth", "12", "-o", "out.png"},
     false,
     true,
     2,
     "kvrscan: --depth must be 8 or 16"},
    {"UnknownOption", {"--colour", "-o", "out.png"}, false, true, 2, "unknown option '--colour'"},
    {"BusyScan",
     {"-o", "out.png", "-x", "10", "-y", "10"},
     true,
     true,
     1,
     "kvrscan: scanner busy: another program is using it"},
    {"BusyKey", {"--key"}, true, true, 1, "kvrscan: scanner busy: another program is using it"},
    {"BusyHome", {"--home"}, true, true, 1, "kvrscan: scanner busy: another program is using it"},
    {"NoScannerHome", {"--home"}, false, false, 1, "kvrscan: no scanner found"},
    {"NoScannerKey", {"--key"}, false, false, 1, "kvrscan: no scanner found"},
    {"NoScannerScan",
     {"-o", "out.png", "-x", "10", "-y", "10"},
     false,
     false,
     1,
     "kvrscan: scan failed to start: no scanner found"},
    {"HeldWithoutAScannerOnUsb",
     {"-o", "out.png", "-x", "10", "-y", "10"},
     true,
     false,
     1,
     "kvrscan: no scanner found"},
    {"MissingDocumentImage",
     {"--simulate=missing.pnm", "-o", "out.png"},
     false,
     false,
     1,
     "cannot use the document 'missing.pnm': cannot open: No such file or directory"},
    {"UnwritableOutput",
     {"-o", "no/such/dir/out.png"},
     false,
     true,
     1,
     "cannot write 'no/such/dir/out.png'"},
};

class ToolFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ToolFailure, PrintsOneLineAndExitsNonZero) {
  // Each failure ends the tool with its status and one line naming the cause,
  // and leaves nothing in the working directory.
  const FailureCase& failure = GetParam();
  if (!testing::BuildWritesFormatsOf(failure.arguments)) GTEST_SKIP() << "format not in this build";
  const ToolTestLock serial;
  TemporaryDirectory directory;
  ToolEnvironment environment;
  if (failure.simulate) {
    environment.set["KVRSCAN_SIMULATOR"] = "1";
  } else {
    environment.unset.push_back("KVRSCAN_SIMULATOR");
  }
  // If another program holds the scanner already, the tool must see it busy all the same.
  const bool claimed = failure.claimScannerFirst && LoadDriver() == 1;
  const ToolRun run =
      RunTool(failure.arguments, environment, directory.Path(), failure.claimScannerFirst);
  if (claimed) FreeDriver();
  EXPECT_EQ(run.exitStatus, failure.exitStatus) << run.standardError;
  EXPECT_NE(run.standardError.find(failure.message), std::string::npos) << run.standardError;
  EXPECT_EQ(LineCount(run.standardError), 1u) << run.standardError;
  EXPECT_TRUE(run.standardOutput.empty()) << run.standardOutput;
  EXPECT_TRUE(directory.Names().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolFailure, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& failure) {
                           return std::string(failure.param.name);
                         });

TEST(ToolCommands, AnUnreadableDocumentIsNamedWithItsReason) {
  // A document the virtual scanner cannot read, from --simulate=FILE or from
  // KVRSCAN_SIMULATOR, is named with the reason in one line before anything
  // is scanned, for every command that would use it.
  const ToolTestLock serial;
  TemporaryDirectory directory;
  testing::WriteWholeFile(directory.File("plain.ppm"), "P3\n1 1\n255\n0 0 0\n");
  testing::WriteWholeFile(directory.File("short.ppm"),
                          "P6\n# resolution 300 dpi\n4 3\n255\n" + std::string(13, '\x40'));
  testing::WriteWholeFile(directory.File("image.png"), "\x89PNG\r\n\x1a\n");
  ASSERT_EQ(::mkdir(directory.File("folder").c_str(), 0700), 0);
  const std::vector<std::string> before = directory.Names();
  const struct {
    const char* document;
    const char* reason;
  } cases[] = {
      {"missing.pnm", "cannot open: No such file or directory"},
      {"plain.ppm", "not a binary PNM"},
      {"short.ppm", "truncated: 1 of 3 rows"},
      {"image.png", "not a binary PNM"},
      {"folder", "is a directory"},
  };
  for (const auto& c : cases) {
    for (const bool fromEnvironment : {false, true}) {
      for (const char* command : {"-o", "-L"}) {
        SCOPED_TRACE(std::string(c.document) + (fromEnvironment ? " in the environment " : " ") +
                     command);
        ToolEnvironment environment;
        std::vector<std::string> arguments = {command};
        if (std::string(command) == "-o") arguments.push_back("out.pnm");
        if (fromEnvironment) {
          environment.set["KVRSCAN_SIMULATOR"] = c.document;
        } else {
          environment.unset.push_back("KVRSCAN_SIMULATOR");
          arguments.push_back(std::string("--simulate=") + c.document);
        }
        const ToolRun run = RunTool(arguments, environment, directory.Path());
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.standardError, std::string("kvrscan: cannot use the document '") +
                                         c.document + "': " + c.reason + "\n");
        EXPECT_EQ(directory.Names(), before);
      }
    }
  }
}

struct ListCase {
  const char* name;
  bool simulate;
  bool claimScannerFirst;
  int exitStatus;
  const char* standardOutput;
  const char* message;  // on standard error; "" for none
};

void PrintTo(const ListCase& list, std::ostream* out) {
  *out << list.name;
}

const ListCase kListCases[] = {
    {"VirtualScanner", true, false, 0,
     "device `kvrscan:virtual' is a KVR NQ4471 (virtual scanner) flatbed scanner\n", ""},
    {"NoScanner", false, false, 1, "", "kvrscan: no scanner found\n"},
    {"HeldWithoutAScannerOnUsb", false, true, 1, "", "kvrscan: no scanner found\n"},
    {"HeldByAnotherProgram", true, true, 0,
     "device `kvrscan:virtual' is a KVR NQ4471 (virtual scanner) flatbed scanner\n",
     "kvrscan: the scanner is in use by another program\n"},
};

class ToolListDevices : public ::testing::TestWithParam<ListCase> {};

TEST_P(ToolListDevices, ListsTheScannerInScanimageForm) {
  // -L probes without initialising, so no pass line is printed and nothing moves.
  const ToolTestLock serial;
  const ListCase& list = GetParam();
  TemporaryDirectory directory;
  ToolEnvironment environment;
  environment.unset.push_back("KVRSCAN_SIMULATOR");
  std::vector<std::string> arguments = {"-L"};
  if (list.simulate) arguments.push_back("--simulate");
  const bool claimed = list.claimScannerFirst && LoadDriver() == 1;
  const ToolRun run = RunTool(arguments, environment, directory.Path(), list.claimScannerFirst);
  if (claimed) FreeDriver();
  EXPECT_EQ(run.exitStatus, list.exitStatus) << run.standardError;
  EXPECT_EQ(run.standardOutput, list.standardOutput);
  EXPECT_EQ(run.standardError, list.message);
  EXPECT_TRUE(directory.Names().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolListDevices, ::testing::ValuesIn(kListCases),
                         [](const ::testing::TestParamInfo<ListCase>& list) {
                           return std::string(list.param.name);
                         });

TEST(ToolCommands, PassLinesShowOnlyWithVerbose) {
  // The library prints a line per scan pass on standard output; kvrscan keeps
  // it off both streams unless -v asks for it, which puts it on standard error.
  const ToolTestLock serial;
  TemporaryDirectory directory;
  const ToolEnvironment environment = testing::Simulated();
  const std::vector<std::string> scan = {"--resolution", "200", "-x", "10", "-y", "5", "-o",
                                         "quiet.pnm"};
  const ToolRun quiet = RunTool(scan, environment, directory.Path());
  ASSERT_EQ(quiet.exitStatus, 0) << quiet.standardError;
  EXPECT_EQ(quiet.standardOutput, "");
  EXPECT_EQ(quiet.standardError, "");
  std::vector<std::string> verbose = scan;
  verbose.push_back("-v");
  const ToolRun shown = RunTool(verbose, environment, directory.Path());
  ASSERT_EQ(shown.exitStatus, 0) << shown.standardError;
  EXPECT_EQ(shown.standardOutput, "");
  EXPECT_NE(shown.standardError.find(" TG Line period"), std::string::npos) << shown.standardError;
}

TEST(ToolCommands, VerboseShowsEachDistinctPassLineOnce) {
  // The library prints its pass line for every pass (16 a page, mostly the
  // same); -v shows each distinct line once per run, over a batch too.
  const ToolTestLock serial;
  TemporaryDirectory directory;
  const ToolEnvironment environment = testing::Simulated();
  const ToolRun run = RunTool({"-v", "--batch=page%d.pnm", "--batch-count", "2", "--resolution",
                               "200", "-x", "10", "-y", "5"},
                              environment, directory.Path());
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  std::vector<std::string> passLines;
  size_t at = 0;
  for (size_t end = run.standardError.find('\n'); end != std::string::npos;
       at = end + 1, end = run.standardError.find('\n', at)) {
    const std::string line = run.standardError.substr(at, end - at);
    if (line.starts_with(" TG Line period ")) passLines.push_back(line);
  }
  ASSERT_FALSE(passLines.empty()) << run.standardError;
  std::vector<std::string> distinct = passLines;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  EXPECT_EQ(passLines.size(), distinct.size()) << run.standardError;
}

TEST(ToolCommands, ProgressLinesForScriptsClimbToOneHundred) {
  // -p prints "Progress: N.N%" lines on standard error (not a terminal here),
  // rising to 100.0%, and no bar.
  const ToolTestLock serial;
  TemporaryDirectory directory;
  const ToolEnvironment environment = testing::Simulated();
  const ToolRun run = RunTool({"-p", "--mode", "Gray", "--resolution", "200", "-x", "50", "-y",
                               "200", "-o", "page.pnm"},
                              environment, directory.Path());
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  std::vector<double> percents;
  size_t at = 0;
  for (size_t end = run.standardError.find('\n'); end != std::string::npos;
       at = end + 1, end = run.standardError.find('\n', at)) {
    const std::string line = run.standardError.substr(at, end - at);
    double percent = -1;
    char tail = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "Progress: %lf%%%c", &percent, &tail), 1) << line;
    percents.push_back(percent);
  }
  ASSERT_GE(percents.size(), 3u) << run.standardError;
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << run.standardError;
  EXPECT_EQ(percents.back(), 100.0);
  EXPECT_EQ(run.standardError.find('\r'), std::string::npos);
}

TEST(ToolCommands, HelpAndVersionGoToStandardOutput) {
  // --help lists the options with their defaults and --version names the tool; both exit 0.
  const ToolTestLock serial;
  TemporaryDirectory directory;
  const ToolRun help = RunTool({"--help"}, {}, directory.Path());
  EXPECT_EQ(help.exitStatus, 0);
  const char* defaultOutput = testing::BuildWritesFormatsOf({"scan.png"}) ? "[default: scan.png]"
                                                                          : "[default: scan.pnm]";
  EXPECT_NE(help.standardOutput.find(defaultOutput), std::string::npos);
  EXPECT_TRUE(help.standardError.empty());
  const ToolRun version = RunTool({"--version"}, {}, directory.Path());
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.standardOutput.rfind("kvrscan ", 0), 0u) << version.standardOutput;
}

}  // namespace
}  // namespace kvrscan
