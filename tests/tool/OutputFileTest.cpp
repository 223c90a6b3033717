// The output file appears under its name only when the image is complete: a
// discarded scan leaves neither a partial file nor a stray temporary file, and
// an earlier file of the same name survives it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "document/OutputFile.h"
#include "ToolTestFiles.h"

namespace kvrscan {
namespace {

using namespace kvrdoc;

using testing::ReadWholeFile;
using testing::TemporaryDirectory;

void WriteText(OutputFile& output, const char* text) {
  ASSERT_NE(output.Stream(), nullptr);
  ASSERT_GE(std::fputs(text, output.Stream()), 0);
}

TEST(OutputFile, AppearsOnlyOnCommit) {
  // Until Commit the name is untouched; after it the name holds what was written.
  TemporaryDirectory directory;
  const std::string path = directory.File("page.png");
  testing::WriteWholeFile(path, "old");
  OutputFile output;
  std::string error;
  ASSERT_EQ(output.Open(path, error), 1) << error;
  WriteText(output, "new image");
  std::fflush(output.Stream());
  EXPECT_EQ(ReadWholeFile(path), "old");
  ASSERT_EQ(output.Commit(error), 1) << error;
  EXPECT_EQ(ReadWholeFile(path), "new image");
  EXPECT_EQ(directory.Names(), std::vector<std::string>{"page.png"});
  struct stat info = {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST(OutputFile, DiscardLeavesNothingBehind) {
  // Discarding (cancel, failure), explicitly or by destruction, removes the
  // temporary file and keeps an earlier file of that name as it was.
  for (bool explicitDiscard : {true, false}) {
    TemporaryDirectory directory;
    const std::string kept = directory.File("kept.tif");
    testing::WriteWholeFile(kept, "earlier scan");
    {
      OutputFile output;
      std::string error;
      ASSERT_EQ(output.Open(kept, error), 1) << error;
      ASSERT_EQ(output.Open(directory.File("fresh.tif"), error), 1) << error;  // reopen discards
      WriteText(output, "partial");
      if (explicitDiscard) output.Discard();
    }
    EXPECT_EQ(directory.Names(), std::vector<std::string>{"kept.tif"});
    EXPECT_EQ(ReadWholeFile(kept), "earlier scan");
  }
}

TEST(OutputFile, ReportsAPlaceThatCannotBeWritten) {
  // A missing directory or a name that is a directory gives 0 and a reason naming the path.
  TemporaryDirectory directory;
  for (const std::string& path : {directory.File("missing/page.png"), directory.Path() + "/"}) {
    OutputFile output;
    std::string error;
    EXPECT_EQ(output.Open(path, error), 0) << path;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_EQ(output.Stream(), nullptr);
  }
  EXPECT_TRUE(directory.Names().empty());
}

TEST(OutputFile, DashKeepsStandardOutputForTheImage) {
  // "-" sends the image to standard output, while anything else printed on
  // standard output meanwhile (the library's diagnostic line) goes to
  // standard error instead of into the image.
  TemporaryDirectory directory;
  const std::string imagePath = directory.File("image");
  const std::string errorPath = directory.File("errors");
  std::fflush(stdout);
  std::fflush(stderr);
  const int savedOut = dup(STDOUT_FILENO);
  const int savedErr = dup(STDERR_FILENO);
  const int imageFd = open(imagePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int errorFd = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(dup2(imageFd, STDOUT_FILENO), 0);
  ASSERT_GE(dup2(errorFd, STDERR_FILENO), 0);
  int opened = 0;
  int committed = 0;
  std::string error;
  {
    OutputFile output;
    opened = output.Open("-", error);
    if (opened) {
      std::fputs("pixels", output.Stream());
      std::printf(" TG Line period 1 , 2.0\n");
      std::fflush(stdout);
      committed = output.Commit(error);
    }
  }
  dup2(savedOut, STDOUT_FILENO);
  dup2(savedErr, STDERR_FILENO);
  for (int fd : {savedOut, savedErr, imageFd, errorFd}) close(fd);
  ASSERT_EQ(opened, 1) << error;
  EXPECT_EQ(committed, 1) << error;
  EXPECT_EQ(ReadWholeFile(imagePath), "pixels");
  EXPECT_EQ(ReadWholeFile(errorPath), " TG Line period 1 , 2.0\n");
  EXPECT_TRUE(directory.Names() == (std::vector<std::string>{"errors", "image"}));
}

}  // namespace
}  // namespace kvrscan
