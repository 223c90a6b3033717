// kvrscan --split, --crop and --deskew on the virtual scanner, with scenes of
// items on the glass made by the scene renderer (sim/scenes): the items found
// must be the items laid down (count, every side within 1 mm, angle within
// 0.2 degrees) and each file the item, straight and cropped (correlation with
// the item rendered on its own).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "GlassScene.h"
#include "ImageReaders.h"
#include "SceneChecks.h"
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
namespace scenes = kvrsim::scenes;

// The virtual scanner takes a PNM document at 300 dpi.
constexpr double kDocumentDpi = 300;

// Writes the scene as the document on the glass; returns its path.
std::string PutOnGlass(const scenes::Scene& scene, const TemporaryDirectory& directory) {
  const std::string path = directory.File(scene.name + ".pnm");
  EXPECT_TRUE(scenes::WritePnm(scenes::RenderScene(scene, kDocumentDpi), kDocumentDpi, path));
  return path;
}

std::vector<std::string> AreaOf(const scenes::Scene& scene) {
  char width[32], height[32];
  std::snprintf(width, sizeof width, "%.1f", scene.widthMm);
  std::snprintf(height, sizeof height, "%.1f", scene.heightMm);
  return {"-x", width, "-y", height};
}

class SceneTable : public ::testing::TestWithParam<std::string> {};

// Every scene of the table through --split at 300 dpi (a 200 dpi preview,
// then a scan of the area holding the items): a failure names the scene and
// the item, and how far off it came out.
TEST_P(SceneTable, SplitFindsEveryItemStraightAndCropped) {
  const scenes::Scene& scene = *scenes::FindScene(GetParam());
  const ToolTestLock serial;
  TemporaryDirectory directory;
  const std::string document = PutOnGlass(scene, directory);
  const ToolRun run = RunTool(With(AreaOf(scene), {"--resolution", "300", "--split=item%02d.pnm"}),
                              Simulated(document), directory.Path());
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  const std::vector<testing::ReportedItem> found = testing::ParseItemReports(run.standardError);
  ASSERT_EQ(found.size(), scene.items.size()) << run.standardError;

  testing::SceneFigures figures;
  std::vector<bool> taken(scene.items.size(), false);
  for (size_t k = 0; k < found.size(); ++k) {
    const testing::ReportedItem& item = found[k];
    const size_t truth = testing::NearestItem(scene, item, taken);
    ASSERT_LT(truth, scene.items.size()) << "item " << k + 1 << " matches no item laid down";
    taken[truth] = true;
    const scenes::SceneItem& laid = scene.items[truth];
    const double edge = testing::WorstSideDistanceMm(item, laid);
    const double angle = std::abs(item.angleDegrees - laid.angleDegrees);
    EXPECT_LE(edge, 1.0) << "item " << k + 1 << " of " << scene.name;
    EXPECT_LE(angle, 0.2) << "item " << k + 1 << " of " << scene.name;

    testing::DecodedImage image;
    std::string error;
    ASSERT_EQ(testing::ReadPnm(directory.File(item.file), image, error), 1) << error;
    const double correlation =
        testing::CorrelationWithOriginal(image, scenes::RenderItem(laid, kDocumentDpi));
    EXPECT_GE(correlation, 0.97) << "item " << k + 1 << " of " << scene.name;
    figures.Add(edge, angle, correlation);
  }
  // Top to bottom, then left to right: the files come in reading order.
  for (size_t k = 1; k < found.size(); ++k) {
    EXPECT_TRUE(testing::InReadingOrder(found[k - 1], found[k])) << k;
  }
  std::printf("scene %-16s items %zu  worst side %.2f mm  worst angle %.3f deg  lowest "
              "correlation %.4f\n",
              scene.name.c_str(), found.size(), figures.worstSideMm, figures.worstAngle,
              figures.lowestCorrelation);
}

std::vector<std::string> TableNames() {
  std::vector<std::string> names;
  for (const scenes::Scene& scene : scenes::SceneTable()) {
    if (!scene.items.empty() && scene.name != "full-glass" && scene.name != "text-page-no-edge") {
      names.push_back(scene.name);
    }
  }
  return names;
}

INSTANTIATE_TEST_SUITE_P(GlassItems, SceneTable, ::testing::ValuesIn(TableNames()),
                         [](const ::testing::TestParamInfo<std::string>& scene) {
                           std::string name = scene.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(GlassItems, TheTableHoldsTwelveScenesOfOneToSixItems) {
  const std::vector<std::string> names = TableNames();
  EXPECT_GE(names.size(), 12u);
  size_t fewest = 99, most = 0;
  double lowest = 0, highest = 0;
  for (const std::string& name : names) {
    const scenes::Scene& scene = *scenes::FindScene(name);
    fewest = std::min(fewest, scene.items.size());
    most = std::max(most, scene.items.size());
    for (const scenes::SceneItem& item : scene.items) {
      lowest = std::min(lowest, item.angleDegrees);
      highest = std::max(highest, item.angleDegrees);
    }
  }
  EXPECT_EQ(fewest, 1u);
  EXPECT_EQ(most, 6u);
  EXPECT_EQ(lowest, -15);
  EXPECT_EQ(highest, 15);
}

// An empty glass (dust and a hair only) is said so, with status 1 and no file.
TEST(GlassItems, AnEmptyGlassIsReportedAndWritesNothing) {
  const scenes::Scene& scene = *scenes::FindScene("empty-glass");
  const ToolTestLock serial;
  TemporaryDirectory directory;
  const std::string document = PutOnGlass(scene, directory);
  for (const char* option : {"--split", "--crop"}) {
    const ToolRun run = RunTool(With(AreaOf(scene), {"--resolution", "300", option, "-o", "out.pnm"}),
                                Simulated(document), directory.Path());
    EXPECT_EQ(run.exitStatus, 1) << option;
    EXPECT_NE(run.standardError.find("no item found on the glass"), std::string::npos)
        << run.standardError;
  }
  EXPECT_EQ(directory.Names(), std::vector<std::string>{scene.name + ".pnm"});
}

// A photo that covers the whole scan area, and one that reaches beyond it: one
// item, the size of the area, upright.
TEST(GlassItems, AnItemFillingOrExceedingTheAreaIsTheWholeArea) {
  const scenes::Scene& scene = *scenes::FindScene("full-glass");
  const ToolTestLock serial;
  TemporaryDirectory directory;
  const std::string document = PutOnGlass(scene, directory);
  struct Case {
    std::vector<std::string> area;
    double widthMm, heightMm;
  };
  for (const Case& area : {Case{{"-x", "150", "-y", "100"}, 150, 100},
                           Case{{"-l", "10", "-t", "10", "-x", "120", "-y", "80"}, 120, 80}}) {
    const ToolRun run = RunTool(With(area.area, {"--resolution", "300", "--split=i%d.pnm"}),
                                Simulated(document), directory.Path());
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    const auto found = testing::ParseItemReports(run.standardError);
    ASSERT_EQ(found.size(), 1u) << run.standardError;
    EXPECT_NEAR(found[0].widthMm, area.widthMm, 1.0);
    EXPECT_NEAR(found[0].heightMm, area.heightMm, 1.0);
    EXPECT_NEAR(found[0].angleDegrees, 0, 0.2);
  }
}

// A page of text turned 3 degrees whose paper is as white as the lid: --deskew
// straightens it by its text lines, which then run level within 0.1 degrees
// (measured on the written page, line by line).
TEST(GlassItems, DeskewLevelsTheTextLinesOfAPageWithoutVisibleEdges) {
  const scenes::Scene& scene = *scenes::FindScene("text-page-no-edge");
  const ToolTestLock serial;
  TemporaryDirectory directory;
  const std::string document = PutOnGlass(scene, directory);
  const ToolRun run = RunTool(With(AreaOf(scene), {"--resolution", "200", "--mode", "Gray",
                                                   "--deskew", "-o", "page.pnm"}),
                              Simulated(document), directory.Path());
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_NE(run.standardError.find("by its text lines"), std::string::npos) << run.standardError;
  testing::DecodedImage page;
  std::string error;
  ASSERT_EQ(testing::ReadPnm(directory.File("page.pnm"), page, error), 1) << error;
  const std::vector<double> slopes = testing::TextLineAnglesDegrees(page);
  ASSERT_GE(slopes.size(), 10u);
  for (double slope : slopes) EXPECT_LE(std::abs(slope), 0.1);
  // Scanned as it lies, the same lines are 3 degrees off: the measure sees them.
  const ToolRun plain = RunTool(With(AreaOf(scene), {"--resolution", "200", "--mode", "Gray",
                                                     "-o", "plain.pnm"}),
                                Simulated(document), directory.Path());
  ASSERT_EQ(plain.exitStatus, 0) << plain.standardError;
  ASSERT_EQ(testing::ReadPnm(directory.File("plain.pnm"), page, error), 1) << error;
  const std::vector<double> skewed = testing::TextLineAnglesDegrees(page);
  ASSERT_GE(skewed.size(), 10u);
  std::vector<double> sorted = skewed;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_NEAR(sorted[sorted.size() / 2], 3.0, 0.5);
  // --split finds the page by its text: one item, turned as its lines are.
  const ToolRun split = RunTool(With(AreaOf(scene), {"--resolution", "200", "--split=p%d.pnm"}),
                                Simulated(document), directory.Path());
  ASSERT_EQ(split.exitStatus, 0) << split.standardError;
  const auto found = testing::ParseItemReports(split.standardError);
  ASSERT_EQ(found.size(), 1u) << split.standardError;
  EXPECT_NEAR(found[0].angleDegrees, 3.0, 0.2);
}

// --split into a PDF: one page per item; through a batch the item numbers go on.
TEST(GlassItems, SplitPutsItemsOnPdfPagesAndNumbersOnThroughABatch) {
  const scenes::Scene& scene = *scenes::FindScene("two-cards");
  if (!testing::BuildWritesFormatsOf({"cards.pdf"})) GTEST_SKIP() << "PDF: not in this build";
  const ToolTestLock serial;
  TemporaryDirectory directory;
  const std::string document = PutOnGlass(scene, directory);
  const ToolRun pdf = RunTool(With(AreaOf(scene), {"--resolution", "200", "--split", "-o", "cards.pdf"}),
                              Simulated(document), directory.Path());
  ASSERT_EQ(pdf.exitStatus, 0) << pdf.standardError;
  EXPECT_EQ(testing::PdfPageCount(directory.File("cards.pdf")), 2);

  const ToolRun batch = RunTool(With(AreaOf(scene), {"--resolution", "200", "--split", "--format",
                                                     "pnm", "--batch", "--batch-count", "2"}),
                                Simulated(document), directory.Path());
  ASSERT_EQ(batch.exitStatus, 0) << batch.standardError;
  for (const char* name : {"item01.pnm", "item02.pnm", "item03.pnm", "item04.pnm"}) {
    testing::DecodedImage image;
    std::string error;
    EXPECT_EQ(testing::ReadPnm(directory.File(name), image, error), 1) << name << ": " << error;
  }
}

// --crop of two cards: the upright area around both.
TEST(GlassItems, CropOfSeveralItemsIsTheAreaAroundThem) {
  const scenes::Scene& scene = *scenes::FindScene("two-cards");
  const ToolTestLock serial;
  TemporaryDirectory directory;
  const std::string document = PutOnGlass(scene, directory);
  const ToolRun run = RunTool(With(AreaOf(scene), {"--resolution", "200", "--crop", "-o", "crop.pnm"}),
                              Simulated(document), directory.Path());
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  const testing::Extent extent = testing::ExtentOf(scene);
  testing::DecodedImage image;
  std::string error;
  ASSERT_EQ(testing::ReadPnm(directory.File("crop.pnm"), image, error), 1) << error;
  EXPECT_NEAR(image.width * 25.4 / 200, extent.right - extent.left, 1.0);
  EXPECT_NEAR(image.height * 25.4 / 200, extent.bottom - extent.top, 1.0);
}

// The shipped sample with three photos, as a user tries it: three straight
// photos, each the size of the photo laid down.
TEST(GlassItems, TheShippedSampleSplitsIntoThreePhotos) {
#ifndef KVRSCAN_GLASS_SAMPLES_DIR
  GTEST_SKIP() << "no samples in this build";
#else
  if (!testing::BuildWritesFormatsOf({"photo1.jpg"})) GTEST_SKIP() << "JPEG: not in this build";
  const ToolTestLock serial;
  TemporaryDirectory directory;
  const std::string sample = std::string(KVRSCAN_GLASS_SAMPLES_DIR) + "/three-photos.pnm";
  ToolEnvironment environment = Simulated("");
  environment.set.erase("KVRSCAN_SIMULATOR");
  environment.unset.push_back("KVRSCAN_SIMULATOR");
  const ToolRun run =
      RunTool({"--simulate=" + sample, "--split", "-o", "photo%d.jpg"}, environment, directory.Path());
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_EQ(directory.Names(), (std::vector<std::string>{"photo1.jpg", "photo2.jpg", "photo3.jpg"}));
  const scenes::Scene& scene = *scenes::FindScene("three-photos");
  const std::vector<testing::ReportedItem> found = testing::ParseItemReports(run.standardError);
  ASSERT_EQ(found.size(), 3u) << run.standardError;
  std::vector<bool> taken(3, false);
  for (const testing::ReportedItem& item : found) {
    const size_t truth = testing::NearestItem(scene, item, taken);
    ASSERT_LT(truth, 3u);
    taken[truth] = true;
    EXPECT_LE(testing::WorstSideDistanceMm(item, scene.items[truth]), 1.0) << item.file;
    const std::string jpeg = testing::ReadWholeFile(directory.File(item.file));
    EXPECT_TRUE(jpeg.size() > 2 && uint8_t(jpeg[0]) == 0xFF && uint8_t(jpeg[1]) == 0xD8) << item.file;
  }
#endif
}

}  // namespace
}  // namespace kvrscan
