// The scanner's button into a folder, pressed by the virtual scanner at a
// set interval: every press gives one complete PDF (N presses, N files),
// and a file is never visible under its final name before it is complete;
// with a batch time-out the presses add pages to one PDF.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <set>

#include "DaemonProcess.h"
#include "EsclDocuments.h"

namespace kvrscand::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(dir);
  }
  return names;
}

DaemonOptions ButtonOptions(const std::string& folder, const std::string& extra) {
  DaemonOptions options;
  options.configLines = {"button = folder", "button-folder = " + folder, "button-mode = Grayscale8",
                         "button-resolution = 200", extra};
  options.environment["KVRSCAN_SIMULATOR_BUTTON"] = "300";
  return options;
}

TEST(Button, EveryPressGivesOneCompleteDocument) {
  ASSERT_TRUE(LoopbackUp());
  const std::string folder = MakeTestDirectory("button");
  DaemonProcess daemon(ButtonOptions(folder, ""));
  ASSERT_TRUE(daemon.Running()) << daemon.Log();
  // Every name that appears is checked at once: it must already be a whole PDF.
  std::set<std::string> seen;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  while (seen.size() < 3 && Clock::now() < deadline) {
    for (const std::string& name : Listing(folder)) {
      if (seen.insert(name).second) {
        EXPECT_TRUE(ValidPdf(folder + "/" + name, 1)) << name << " was visible before it was complete";
        EXPECT_EQ(name.substr(name.size() - 4), ".pdf") << name;
      }
    }
    usleep(5000);
  }
  ASSERT_EQ(daemon.Stop(), 0);
  const std::vector<std::string> files = Listing(folder);
  EXPECT_GE(files.size(), 3u);
  EXPECT_EQ(files.size(), daemon.CountInLog("button: wrote ")) << daemon.Log();
  for (const std::string& name : files) EXPECT_TRUE(ValidPdf(folder + "/" + name, 1)) << name;
  // Nothing half-written is left behind, not even hidden.
  DIR* dir = opendir(folder.c_str());
  ASSERT_NE(dir, nullptr);
  while (dirent* entry = readdir(dir)) EXPECT_EQ(std::string(entry->d_name).find(".part"), std::string::npos);
  closedir(dir);
}

TEST(Button, BatchPressesAddPagesToOneDocument) {
  ASSERT_TRUE(LoopbackUp());
  const std::string folder = MakeTestDirectory("batch");
  DaemonProcess daemon(ButtonOptions(folder, "button-batch-timeout = 60"));
  ASSERT_TRUE(daemon.Running()) << daemon.Log();
  ASSERT_TRUE(daemon.WaitForLog(" added (", 3)) << daemon.Log();
  EXPECT_TRUE(Listing(folder).empty()) << "the batch was written before it was closed";
  ASSERT_EQ(daemon.Stop(), 0);  // stopping closes the open batch
  const std::vector<std::string> files = Listing(folder);
  ASSERT_EQ(files.size(), 1u) << daemon.Log();
  const int pages = static_cast<int>(daemon.CountInLog(" added ("));
  EXPECT_TRUE(ValidPdf(folder + "/" + files[0], pages)) << pages << " pages expected";
}

}  // namespace
}  // namespace kvrscand::testing
