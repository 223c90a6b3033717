// The built kvrscan binary on its failure paths: a bad option, a scanner
// claimed by another client and a missing scanner each give one clear line on
// standard error, a non-zero exit status and no output file.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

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
    {"MissingDocumentImage",
     {"--simulate=missing.pnm", "-o", "out.png"},
     false,
     false,
     1,
     "cannot read the document image 'missing.pnm'"},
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
