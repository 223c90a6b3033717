// The SANE backend's items on the glass, read with the project's own SANE
// front end (tests/sane/sane_frontend.c, case glass-frames): the source
// "Flatbed (one image per item)" gives one frame per item laid down, then
// NO_DOCS; swcrop gives the area of the items, swdeskew a level page.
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

using testing::TemporaryDirectory;
using testing::ToolRun;
namespace scenes = kvrsim::scenes;

constexpr double kDocumentDpi = 300;
constexpr int kScanDpi = 200;

struct Frames {
  ToolRun run;
  std::vector<testing::DecodedImage> images;
};

Frames ReadGlass(const scenes::Scene& scene, const TemporaryDirectory& directory,
                 const std::string& source, bool crop, bool deskew) {
  Frames frames;
#ifdef KVRSCAN_SANE_FRONTEND
  const std::string document = directory.File(scene.name + ".pnm");
  EXPECT_TRUE(scenes::WritePnm(scenes::RenderScene(scene, kDocumentDpi), kDocumentDpi, document));
  char right[32], bottom[32];
  std::snprintf(right, sizeof right, "%.1f", scene.widthMm);
  std::snprintf(bottom, sizeof bottom, "%.1f", scene.heightMm);
  frames.run = testing::RunProgram(
      KVRSCAN_SANE_FRONTEND,
      {KVRSCAN_SANE_BACKEND, "glass-frames", document, source, crop ? "1" : "0",
       deskew ? "1" : "0", std::to_string(kScanDpi), right, bottom, directory.File("frame%d.pnm")},
      directory.Path());
  for (int k = 1;; ++k) {
    testing::DecodedImage image;
    std::string error;
    if (!testing::ReadPnm(directory.File("frame" + std::to_string(k) + ".pnm"), image, error)) break;
    frames.images.push_back(std::move(image));
  }
#else
  (void)scene, (void)directory, (void)source, (void)crop, (void)deskew;
#endif
  return frames;
}

double Mm(uint32_t pixels) { return pixels * 25.4 / kScanDpi; }

class SaneItemSource : public ::testing::TestWithParam<std::string> {};

// Each frame is one item laid down, its size within 1 mm, matching the
// item rendered on its own; sane_start then reports NO_DOCS.
TEST_P(SaneItemSource, GivesEachItemAsAFrameThenNoDocuments) {
#ifndef KVRSCAN_SANE_FRONTEND
  GTEST_SKIP() << "no SANE backend in this build";
#endif
  const scenes::Scene& scene = *scenes::FindScene(GetParam());
  TemporaryDirectory directory;
  const Frames frames = ReadGlass(scene, directory, "Flatbed (one image per item)", false, false);
  ASSERT_EQ(frames.run.exitStatus, 0) << frames.run.standardError;
  EXPECT_NE(frames.run.standardOutput.find("frames " + std::to_string(scene.items.size()) + " "),
            std::string::npos)
      << frames.run.standardOutput;
  ASSERT_EQ(frames.images.size(), scene.items.size());
  std::vector<bool> taken(scene.items.size(), false);
  for (size_t k = 0; k < frames.images.size(); ++k) {
    const testing::DecodedImage& frame = frames.images[k];
    // The item it shows: the best match among those of its size.
    size_t best = scene.items.size();
    double bestCorrelation = -1;
    for (size_t t = 0; t < scene.items.size(); ++t) {
      const scenes::SceneItem& laid = scene.items[t];
      if (taken[t] || std::abs(Mm(frame.width) - laid.widthMm) > 1.0 ||
          std::abs(Mm(frame.height) - laid.heightMm) > 1.0) {
        continue;
      }
      const double c = testing::CorrelationWithOriginal(frame, scenes::RenderItem(laid, kScanDpi));
      if (c > bestCorrelation) {
        bestCorrelation = c;
        best = t;
      }
    }
    ASSERT_LT(best, scene.items.size()) << "frame " << k + 1 << " (" << Mm(frame.width) << " x "
                                        << Mm(frame.height) << " mm) is no item laid down";
    taken[best] = true;
    EXPECT_GE(bestCorrelation, 0.97) << "frame " << k + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(GlassItems, SaneItemSource,
                         ::testing::Values("three-photos", "touching", "six-items", "mixed-dust"),
                         [](const ::testing::TestParamInfo<std::string>& scene) {
                           std::string name = scene.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(SaneGlassItems, AnEmptyGlassHasNoDocuments) {
#ifndef KVRSCAN_SANE_FRONTEND
  GTEST_SKIP() << "no SANE backend in this build";
#endif
  TemporaryDirectory directory;
  const Frames frames =
      ReadGlass(*scenes::FindScene("empty-glass"), directory, "Flatbed (one image per item)", false, false);
  ASSERT_EQ(frames.run.exitStatus, 0) << frames.run.standardError;
  EXPECT_NE(frames.run.standardOutput.find("frames 0 "), std::string::npos) << frames.run.standardOutput;
  EXPECT_TRUE(frames.images.empty());
}

// swcrop on two cards: one frame, the upright area around both.
TEST(SaneGlassItems, SoftwareCropGivesTheAreaOfTheItems) {
#ifndef KVRSCAN_SANE_FRONTEND
  GTEST_SKIP() << "no SANE backend in this build";
#endif
  const scenes::Scene& scene = *scenes::FindScene("two-cards");
  TemporaryDirectory directory;
  const Frames frames = ReadGlass(scene, directory, "Flatbed", true, false);
  ASSERT_EQ(frames.run.exitStatus, 0) << frames.run.standardError;
  ASSERT_EQ(frames.images.size(), 1u);
  const testing::Extent extent = testing::ExtentOf(scene);
  EXPECT_NEAR(Mm(frames.images[0].width), extent.right - extent.left, 1.0);
  EXPECT_NEAR(Mm(frames.images[0].height), extent.bottom - extent.top, 1.0);
}

// swdeskew on a page turned 3 degrees whose paper is lid-white: its text
// lines come out level within 0.1 degrees.
TEST(SaneGlassItems, SoftwareDeskewLevelsTheTextLines) {
#ifndef KVRSCAN_SANE_FRONTEND
  GTEST_SKIP() << "no SANE backend in this build";
#endif
  TemporaryDirectory directory;
  const Frames frames =
      ReadGlass(*scenes::FindScene("text-page-no-edge"), directory, "Flatbed", false, true);
  ASSERT_EQ(frames.run.exitStatus, 0) << frames.run.standardError;
  ASSERT_EQ(frames.images.size(), 1u);
  const std::vector<double> angles = testing::TextLineAnglesDegrees(frames.images[0]);
  ASSERT_GE(angles.size(), 10u);
  for (double angle : angles) EXPECT_LE(std::abs(angle), 0.1);
}

}  // namespace
}  // namespace kvrscan
