// usb-testbed as people run it: kvrscan under it scans through its own libusb
// (a separate process from the testbed's) and writes the same file as over
// the direct link; Ctrl-C from the terminal cancels the scan through libusb,
// kvrscan reports the cancel and leaves no file, and the testbed ends with it.
#include <KVRScanSDK.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct ToolRun {
  int exitStatus = -1;
  std::string standardError;
};

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Runs `arguments` in `directory` in a process group of its own, standard
// error on a pseudo-terminal; once it shows `trigger`, the group gets SIGINT
// as a terminal's Ctrl-C gives it.
ToolRun RunOnTerminal(const std::vector<std::string>& arguments, const std::string& directory,
                  bool simulator, const std::string& trigger) {
  ToolRun run;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
  const std::string terminal = ptsname(master);
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    close(master);
    const int err = open(terminal.c_str(), O_RDWR | O_NOCTTY);
    const int out = open("/dev/null", O_WRONLY);
    if (err < 0 || out < 0 || chdir(directory.c_str()) != 0) _exit(120);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    if (simulator) {
      setenv("KVRSCAN_SIMULATOR", "1", 1);
    } else {
      unsetenv("KVRSCAN_SIMULATOR");
    }
    std::vector<char*> argv;
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(122);
  }
  setpgid(child, child);
  bool interrupted = false;
  char chunk[512];
  ssize_t got = 0;
  while ((got = read(master, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) run.standardError.append(chunk, static_cast<size_t>(got));
    if (!trigger.empty() && !interrupted && run.standardError.find(trigger) != std::string::npos) {
      kill(-child, SIGINT);
      interrupted = true;
    }
  }
  close(master);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// Runs a shell command line, standard error with standard output.
ToolRun RunShell(const std::string& command) {
  ToolRun run;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) run.standardError += chunk;
  const int status = pclose(pipe);
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

class TestbedRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kvrscan-usb-runner-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }
  std::string directory_;
};

TEST_F(TestbedRunner, KvrscanUnderTheTestbedWritesTheFileOfTheDirectLink) {
  const std::vector<std::string> area = {"--mode", "Color", "--resolution", "300", "-l", "20",
                                         "-t", "15", "-x", "30", "-y", "12"};
  std::vector<std::string> usb = {KVRSCAN_USB_TESTBED_PATH, KVRSCAN_TOOL_PATH};
  usb.insert(usb.end(), area.begin(), area.end());
  usb.insert(usb.end(), {"-o", "usb.pnm"});
  std::vector<std::string> direct = {KVRSCAN_TOOL_PATH};
  direct.insert(direct.end(), area.begin(), area.end());
  direct.insert(direct.end(), {"-o", "direct.pnm"});

  const ToolRun overUsb = RunOnTerminal(usb, directory_, true, "");
  ASSERT_EQ(overUsb.exitStatus, 0) << overUsb.standardError;
  const ToolRun overDirect = RunOnTerminal(direct, directory_, true, "");
  ASSERT_EQ(overDirect.exitStatus, 0) << overDirect.standardError;
  const std::string usbFile = ReadFile(directory_ + "/usb.pnm");
  EXPECT_GT(usbFile.size(), 1000u);
  EXPECT_TRUE(usbFile == ReadFile(directory_ + "/direct.pnm"));
}

TEST_F(TestbedRunner, CtrlCCancelsTheScanThroughLibusb) {
  const ToolRun run = RunOnTerminal(
      {KVRSCAN_USB_TESTBED_PATH, KVRSCAN_TOOL_PATH, "--resolution", "300", "-o", "page.pnm"},
      directory_, false, "%");
  EXPECT_EQ(run.exitStatus, 130) << run.standardError;
  EXPECT_NE(run.standardError.find("kvrscan: cancelled"), std::string::npos) << run.standardError;
  EXPECT_FALSE(std::filesystem::exists(directory_ + "/page.pnm"));
}

}  // namespace

namespace {

// While another client holds the library's lock, kvrscan -L lists the
// scanner plugged into USB, as busy.
TEST(TestbedListing, AHeldScannerOnUsbIsListedAsInUse) {
  setenv("KVRSCAN_SIMULATOR", "1", 1);  // this process claims the lock only
  ASSERT_EQ(LoadDriver(), 1);
  const ToolRun run = RunShell(std::string("env -u KVRSCAN_SIMULATOR ") +
                               KVRSCAN_USB_TESTBED_PATH + " " + KVRSCAN_TOOL_PATH + " -L");
  FreeDriver();
  unsetenv("KVRSCAN_SIMULATOR");
  const std::string& output = run.standardError;
  EXPECT_EQ(run.exitStatus, 0) << output;
  // The two streams meet in one pipe, in either order.
  for (const char* line : {"device `kvrscan:usb' is a KVR NQ4471 flatbed scanner\n",
                           "kvrscan: the scanner is in use by another program\n"})
    EXPECT_NE(output.find(line), std::string::npos) << output;
  EXPECT_EQ(output.size(), 103u) << output;  // and nothing else
}

// Replaces every `from` in `text` by `to`.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The README's usb-testbed command lines, run as a new user runs them from
// the source folder after building (the built programs where `build/`
// stands; the host application of the README's own is left out), each on a
// small area to stay quick. Each ends with status 0 and its file.
TEST_F(TestbedRunner, TheReadmeCommandLinesRun) {
  std::ifstream readme(KVRSCAN_README_PATH);
  ASSERT_TRUE(readme) << KVRSCAN_README_PATH;
  const ToolRun document = RunShell("cd " + directory_ + " && env -u KVRSCAN_SIMULATOR " +
                                    KVRSCAN_TOOL_PATH + " --simulate -x 40 -y 20 -o page.pnm");
  ASSERT_EQ(document.exitStatus, 0) << document.standardError;
  int run = 0;
  for (std::string line; std::getline(readme, line);) {
    if (line.find("build/tools/usb-testbed/usb-testbed") == std::string::npos ||
        line.find("my-host-application") != std::string::npos)
      continue;
    SCOPED_TRACE(line);
    std::string command = ReplaceAll(line, "build/tools/usb-testbed/usb-testbed", "@TESTBED@");
    command = ReplaceAll(command, "build/tools/kvrscan/kvrscan", "@KVRSCAN@");
    ASSERT_EQ(command.find("build/"), std::string::npos) << "a program the build does not make";
    command = ReplaceAll(command, "@TESTBED@", KVRSCAN_USB_TESTBED_PATH);
    command = ReplaceAll(command, "@KVRSCAN@", KVRSCAN_TOOL_PATH);
    const size_t output = command.find(" -o ");
    ASSERT_NE(output, std::string::npos);
    const std::string file = command.substr(output + 4, command.find(' ', output + 4) - output - 4);
    const ToolRun ran = RunShell("cd " + directory_ + " && env -u KVRSCAN_SIMULATOR " + command +
                                 " -x 20 -y 10");
    EXPECT_EQ(ran.exitStatus, 0) << ran.standardError;
    EXPECT_TRUE(std::filesystem::exists(directory_ + "/" + file)) << file;
    ++run;
  }
  EXPECT_EQ(run, 2) << "the README's usb-testbed lines";
}

// A relative TMPDIR (where umockdev puts the testbed's folder) still gives
// the command its scanner.
TEST(TestbedListing, ARelativeTemporaryFolderStillHasTheScanner) {
  char pattern[] = "/tmp/kvrscan-usb-relative-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  std::filesystem::create_directory(folder + "/tmp");
  const ToolRun run = RunShell("cd " + folder + " && env -u KVRSCAN_SIMULATOR TMPDIR=tmp " +
                               KVRSCAN_USB_TESTBED_PATH + " " + KVRSCAN_TOOL_PATH + " -L");
  std::filesystem::remove_all(folder);
  const std::string& output = run.standardError;
  EXPECT_EQ(run.exitStatus, 0) << output;
  EXPECT_EQ(output, "device `kvrscan:usb' is a KVR NQ4471 flatbed scanner\n");
}

// The front-panel button of KVRSCAN_SIMULATOR_BUTTON, read by kvrscan --key
// through libusb's interrupt transfer.
TEST(TestbedButton, KvrscanReadsTheButtonThroughLibusb) {
  const std::string command = std::string("KVRSCAN_SIMULATOR_BUTTON=0 ") +
                              KVRSCAN_USB_TESTBED_PATH + " " + KVRSCAN_TOOL_PATH + " --key";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[64] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  EXPECT_EQ(pclose(pipe), 0);
  ASSERT_TRUE(read);
  EXPECT_STREQ(line, "1\n");
}

}  // namespace
