// kvrscan scanning the virtual scanner's chart end to end: for each output
// format, colour mode and depth the image file has the geometry asked for in
// millimetres, the resolution in its metadata and real chart content; a pipe
// gets a clean image; Ctrl-C cancels and leaves no file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ImageReaders.h"
#include "ToolProcess.h"
#include "ToolTestFiles.h"
#include "VirtualScanner.h"

namespace kvrscan {
namespace {

using testing::DecodedImage;
using testing::RunTool;
using testing::TemporaryDirectory;
using testing::ToolEnvironment;
using testing::ToolRun;
using testing::ToolTestLock;

ToolEnvironment WithoutSimulatorVariable() {
  ToolEnvironment environment;
  environment.unset.push_back("KVRSCAN_SIMULATOR");  // --simulate must set it by itself
  return environment;
}

int Decode(const std::string& path, DecodedImage& image, std::string& error) {
  if (path.ends_with(".png")) return testing::ReadPng(path, image, error);
  if (path.ends_with(".tif")) return testing::ReadTiff(path, image, error);
  return testing::ReadPnm(path, image, error);
}

struct ScanCase {
  const char* name;
  const char* mode;
  const char* depth;
  const char* resolution;
  const char* file;  // "-" for standard output
  uint32_t channels;
  uint32_t bitsPerSample;
  uint32_t width;  // 30 mm and 12 mm at the resolution, rounded
  uint32_t height;
};

void PrintTo(const ScanCase& scan, std::ostream* out) {
  *out << scan.name;
}

const ScanCase kScanCases[] = {
    {"ColourPng8", "Color", "8", "200", "scan.png", 3, 8, 236, 94},
    {"GreyPng16", "gray", "16", "200", "scan.png", 1, 16, 236, 94},
    {"ColourTiff16", "colour", "16", "300", "scan.tif", 3, 16, 354, 142},
    {"GreyTiff8", "GREY", "8", "300", "scan.tif", 1, 8, 354, 142},
    {"ColourPnm8", "Color", "8", "200", "scan.ppm", 3, 8, 236, 94},
    {"GreyStdout16", "Gray", "16", "200", "-", 1, 16, 236, 94},
};

class ToolScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ToolScan, WritesTheChartWithItsGeometryAndResolution) {
  // A 30 x 12 mm scan of the chart decodes with the rounded pixel geometry,
  // the resolution in the metadata and visible content (not one flat value);
  // the directory holds only the image, and standard output only the image.
  const ToolTestLock serial;
  const ScanCase& scan = GetParam();
  if (!testing::BuildWritesFormatsOf({scan.file}))
    GTEST_SKIP() << scan.file << ": not in this build";
  TemporaryDirectory directory;
  const ToolRun run =
      RunTool({"--simulate", "--mode", scan.mode, "--depth", scan.depth, "--resolution",
               scan.resolution, "-l", "20", "-t", "15", "-x", "30", "-y", "12", "-o", scan.file},
              WithoutSimulatorVariable(), directory.Path());
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  std::string path = directory.File(scan.file);
  if (std::string(scan.file) == "-") {
    path = directory.File("stdout.pgm");
    testing::WriteWholeFile(path, run.standardOutput);
  } else {
    EXPECT_EQ(directory.Names(), std::vector<std::string>{scan.file});
  }
  DecodedImage image;
  std::string error;
  ASSERT_EQ(Decode(path, image, error), 1) << error;
  EXPECT_EQ(image.width, scan.width);
  EXPECT_EQ(image.height, scan.height);
  EXPECT_EQ(image.channels, scan.channels);
  EXPECT_EQ(image.bitsPerSample, scan.bitsPerSample);
  EXPECT_NEAR(image.dpi, std::stod(scan.resolution), 0.05);
  const auto [darkest, brightest] = std::minmax_element(image.samples.begin(), image.samples.end());
  const double range = scan.bitsPerSample == 16 ? 65535.0 : 255.0;
  EXPECT_GT((*brightest - *darkest) / range, 0.25) << "the chart should show contrast";
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolScan, ::testing::ValuesIn(kScanCases),
                         [](const ::testing::TestParamInfo<ScanCase>& scan) {
                           return std::string(scan.param.name);
                         });

TEST(ToolScan, APnmFedBackToTheVirtualScannerKeepsItsSize) {
  // A PNM kvrscan wrote names its resolution, and the virtual scanner reads
  // it at that resolution: a 600 dpi scan fed back covers the area scanned,
  // not twice it.
  const ToolTestLock serial;
  TemporaryDirectory directory;
  const ToolRun run = RunTool({"--simulate", "--mode", "Gray", "--resolution", "600", "-x", "20",
                               "-y", "4", "-o", "page.pgm"},
                              WithoutSimulatorVariable(), directory.Path());
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  const std::unique_ptr<kvrsim::DocumentSource> document =
      kvrsim::LoadPnmDocument(directory.File("page.pgm"));
  ASSERT_TRUE(document);
  EXPECT_NEAR(document->WidthInches() * 25.4, 20.0, 25.4 / 600);
  EXPECT_NEAR(document->HeightInches() * 25.4, 4.0, 25.4 / 600);
}

TEST(ToolScan, SixteenBitSamplesKeepTheirByteOrder) {
  // The same area scanned in 8 and 16 bits agrees sample by sample once the
  // 16-bit values are scaled down: swapped bytes would make them unrelated.
  const ToolTestLock serial;
  TemporaryDirectory directory;
  for (const char* depth : {"8", "16"}) {
    const ToolRun run =
        RunTool({"--simulate", "--mode", "Gray", "--depth", depth, "--resolution", "200", "-x",
                 "40", "-y", "5", "-o", std::string("depth") + depth + ".pgm"},
                WithoutSimulatorVariable(), directory.Path());
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  }
  DecodedImage eight, sixteen;
  std::string error;
  ASSERT_EQ(testing::ReadPnm(directory.File("depth8.pgm"), eight, error), 1) << error;
  ASSERT_EQ(testing::ReadPnm(directory.File("depth16.pgm"), sixteen, error), 1) << error;
  ASSERT_EQ(eight.samples.size(), sixteen.samples.size());
  double meanDifference = 0.0;
  for (size_t i = 0; i < eight.samples.size(); ++i) {
    meanDifference += std::abs(sixteen.samples[i] / 257.0 - eight.samples[i]);
  }
  meanDifference /= static_cast<double>(eight.samples.size());
  EXPECT_LT(meanDifference, 8.0);
}

TEST(ToolScan, CtrlCCancelsAndLeavesNoFile) {
  // SIGINT during a page scan ends the tool with status 130 and "cancelled"
  // after the library has stopped the scan, and no image (partial or
  // temporary) is left behind. The signal is sent once the progress bar shows.
  if (!testing::BuildWritesFormatsOf({"page.png"})) GTEST_SKIP() << "PNG: not in this build";
  const ToolTestLock serial;
  TemporaryDirectory directory;
  const ToolRun run = testing::RunToolAndInterrupt(
      {"--simulate", "--resolution", "300", "-o", "page.png"}, WithoutSimulatorVariable(), directory.Path(), "%");
  EXPECT_EQ(run.exitStatus, 130) << run.standardError;
  EXPECT_NE(run.standardError.find("kvrscan: cancelled"), std::string::npos) << run.standardError;
  EXPECT_NE(run.standardError.find("\r["), std::string::npos) << "no progress bar on the terminal";
  EXPECT_TRUE(directory.Names().empty());
}

TEST(ToolScan, ProgressBarRunsOnceOverTheWholeScan) {
  // On a terminal the bar climbs from 0% to 100% once over the whole scan,
  // never restarting with each ReadScanData call.
  const ToolTestLock serial;
  TemporaryDirectory directory;
  const ToolRun run =
      testing::RunToolAndInterrupt({"--simulate", "--mode", "Gray", "--resolution", "200", "-x",
                                    "50", "-y", "200", "-o", "page.pnm"},
                                   WithoutSimulatorVariable(), directory.Path(), "never printed");
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  std::vector<int> percents;
  for (size_t at = run.standardError.find('%'); at != std::string::npos;
       at = run.standardError.find('%', at + 1)) {
    percents.push_back(std::stoi(run.standardError.substr(at - 3, 3)));
  }
  ASSERT_GE(percents.size(), 3u) << run.standardError;
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << run.standardError;
  EXPECT_EQ(percents.back(), 100);
}

}  // namespace
}  // namespace kvrscan
