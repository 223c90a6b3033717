// Output paths that are not plain files, through the built kvrscan, as cp and
// dd treat them: a character device, FIFO or socket is written into (a write
// error such as /dev/full's is exit 1 naming the file and the system's
// reason, for every writer); a link is followed and stays a link; a
// directory, or a batch whose folder is missing, is refused before anything
// is scanned. Temporary files follow TMPDIR.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ToolProcess.h"
#include "ToolTestFiles.h"

namespace kvrscan {
namespace {

using testing::ReadWholeFile;
using testing::RunTool;
using testing::Simulated;
using testing::TemporaryDirectory;
using testing::ToolEnvironment;
using testing::ToolRun;
using testing::ToolTestLock;

// A small page: 10 x 5 mm at 200 dpi, colour.
std::vector<std::string> ScanInto(const std::string& output, const char* format) {
  std::vector<std::string> arguments = {"--resolution", "200", "-x", "10", "-y", "5",
                                        "-o", output};
  if (format != nullptr) arguments.insert(arguments.end(), {"--format", format});
  return arguments;
}

constexpr size_t kPnmPageBytes = 34 + 79 * 39 * 3;  // header and 79 x 39 RGB samples

bool IsKind(const std::string& path, mode_t kind) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == kind;
}

// Reads what arrives on `fd` (non-blocking) until `done` is set and nothing
// more comes.
std::string Drain(int fd, const std::atomic<bool>& done) {
  std::string bytes;
  char chunk[65536];
  for (;;) {
    pollfd wait = {fd, POLLIN, 0};
    poll(&wait, 1, 50);
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got > 0) {
      bytes.append(chunk, static_cast<size_t>(got));
    } else if (done.load()) {
      return bytes;
    }
  }
}

TEST(OutputPath, AFullDeviceIsAnErrorNamingTheFileForEveryWriter) {
  // A full device is written into (never replaced); its ENOSPC is exit 1
  // with the file and the system's reason, whatever the format. A device
  // node of the test's own where it may make one (as root), so that a
  // regression replaces nothing of the machine's; else /dev/full, which
  // then cannot be replaced either.
  const ToolTestLock serial;
  TemporaryDirectory directory;
  std::string full = directory.File("full");
  if (mknod(full.c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0) full = "/dev/full";
  for (const char* format : {"pnm", "png", "tiff", "jpeg", "pdf"}) {
    SCOPED_TRACE(format);
    if (!testing::BuildWritesFormatsOf({std::string("x.") + format})) continue;
    const ToolRun run = RunTool(ScanInto(full, format), Simulated(), directory.Path());
    EXPECT_EQ(run.exitStatus, 1) << run.standardError;
    const std::string writing = format == std::string("pdf")
                                    ? "kvrscan: cannot write '" + full + "'"
                                    : "kvrscan: writing " + full;
    EXPECT_EQ(run.standardError, writing + ": No space left on device\n");
    EXPECT_TRUE(IsKind(full, S_IFCHR)) << full << " was replaced";
  }
}

TEST(OutputPath, ACharacterDeviceOfOurOwnIsWrittenInto) {
  // A null device made here (as root) is written into and stays a device.
  const ToolTestLock serial;
  TemporaryDirectory directory;
  const std::string device = directory.File("null");
  if (mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
  const ToolRun run = RunTool(ScanInto("null", "pnm"), Simulated(), directory.Path());
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_TRUE(IsKind(device, S_IFCHR));
  EXPECT_EQ(directory.Names(), std::vector<std::string>{"null"});
}

TEST(OutputPath, AFifoIsWrittenIntoAndStaysAFifo) {
  const ToolTestLock serial;
  TemporaryDirectory directory;
  const std::string fifo = directory.File("page.pnm");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::atomic<bool> done{false};
  std::string received;
  std::thread drain([&] { received = Drain(reader, done); });
  const ToolRun run = RunTool(ScanInto("page.pnm", nullptr), Simulated(), directory.Path());
  done = true;
  drain.join();
  close(reader);
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_EQ(received.size(), kPnmPageBytes);
  EXPECT_TRUE(received.starts_with("P6\n")) << received.substr(0, 16);
  EXPECT_TRUE(IsKind(fifo, S_IFIFO));
  EXPECT_EQ(directory.Names(), std::vector<std::string>{"page.pnm"});
}

TEST(OutputPath, ASocketIsConnectedToAndWrittenInto) {
  const ToolTestLock serial;
  TemporaryDirectory directory;
  const std::string path = directory.File("page.pnm");
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  std::atomic<bool> done{false};
  std::string received;
  std::thread serve([&] {
    pollfd wait = {listener, POLLIN, 0};
    while (!done.load() && poll(&wait, 1, 50) == 0) {
    }
    const int peer = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
    if (peer < 0) return;
    received = Drain(peer, done);
    close(peer);
  });
  const ToolRun run = RunTool(ScanInto("page.pnm", nullptr), Simulated(), directory.Path());
  done = true;
  serve.join();
  close(listener);
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_EQ(received.size(), kPnmPageBytes);
  EXPECT_TRUE(IsKind(path, S_IFSOCK));
}

TEST(OutputPath, ALinkIsFollowedAndStaysALink) {
  // The image replaces the file the link names, through a temporary file
  // beside that file; the link itself, and a link to nothing yet, stay links.
  const ToolTestLock serial;
  TemporaryDirectory directory;
  ASSERT_EQ(mkdir(directory.File("pages").c_str(), 0700), 0);
  testing::WriteWholeFile(directory.File("pages/old.pnm"), "earlier");
  ASSERT_EQ(symlink("pages/old.pnm", directory.File("link.pnm").c_str()), 0);
  ASSERT_EQ(symlink("pages/new.pnm", directory.File("dangling.pnm").c_str()), 0);
  for (const char* link : {"link.pnm", "dangling.pnm"}) {
    SCOPED_TRACE(link);
    const ToolRun run = RunTool(ScanInto(link, nullptr), Simulated(), directory.Path());
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_TRUE(IsKind(directory.File(link), S_IFLNK));
    EXPECT_EQ(ReadWholeFile(directory.File(link)).size(), kPnmPageBytes);
  }
  EXPECT_EQ(ReadWholeFile(directory.File("pages/old.pnm")).size(), kPnmPageBytes);
  EXPECT_EQ(directory.Names(), (std::vector<std::string>{"dangling.pnm", "link.pnm", "pages"}));
}

TEST(OutputPath, ADirectoryOrAMissingBatchFolderIsRefusedBeforeScanning) {
  // Refused before the scanner is used: with -v no pass was programmed and
  // no page was begun.
  const ToolTestLock serial;
  TemporaryDirectory directory;
  ASSERT_EQ(mkdir(directory.File("folder").c_str(), 0700), 0);
  ASSERT_EQ(symlink("folder", directory.File("to-folder.png").c_str()), 0);
  const struct {
    std::vector<std::string> arguments;
    const char* message;
  } cases[] = {
      {{"-o", "folder", "--format", "pnm"}, "kvrscan: 'folder' is a directory, not a file\n"},
      {{"-o", "to-folder.png"}, "kvrscan: 'to-folder.png' is a directory, not a file\n"},
      {{"-o", "folder/", "--format", "png"}, "kvrscan: 'folder/' is a directory, not a file\n"},
      {{"-o", "sub/page.pnm"}, "kvrscan: cannot write 'sub/page.pnm': No such file or directory\n"},
      {{"--batch=sub/p%d.pnm", "--batch-count", "2"},
       "kvrscan: cannot write 'sub/p1.pnm': No such file or directory\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"-v", "--resolution", "200", "-x", "10", "-y", "5"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    SCOPED_TRACE(arguments.back());
    if (!testing::BuildWritesFormatsOf(arguments)) continue;
    const ToolRun run = RunTool(arguments, Simulated(), directory.Path());
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.standardError, c.message);
  }
  EXPECT_EQ(directory.Names(), (std::vector<std::string>{"folder", "to-folder.png"}));
}

TEST(OutputPath, TemporaryFilesFollowTmpdir) {
  // TIFF into a FIFO is spooled to a temporary file first: in TMPDIR, so a
  // TMPDIR that is not there says so before the scan.
  const ToolTestLock serial;
  TemporaryDirectory directory;
  if (!testing::BuildWritesFormatsOf({"x.tif"})) GTEST_SKIP() << "no TIFF in this build";
  const std::string fifo = directory.File("page.tif");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::atomic<bool> done{false};
  std::string received;
  std::thread drain([&] { received = Drain(reader, done); });
  ToolEnvironment environment = Simulated();
  environment.set["TMPDIR"] = directory.File("no-such-folder");
  const ToolRun run = RunTool(ScanInto("page.tif", nullptr), environment, directory.Path());
  done = true;
  drain.join();
  close(reader);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.standardError,
            "kvrscan: cannot create a temporary file for the TIFF image: No such file or "
            "directory\n");
  EXPECT_TRUE(received.empty());
}

}  // namespace
}  // namespace kvrscan
