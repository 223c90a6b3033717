// A real eSCL client nobody on the project wrote: Debian's sane-airscan,
// loaded by the project's own SANE front end (tests/sane), configured with
// the service's URL, scans through a running kvrscand. Its frame must hold
// exactly the pixels of the service's own PNG (or, offered only JPEG, of its
// own JPEG decoded) for the same settings, each
// taken from a freshly started service (the virtual scanner's noise repeats
// from a fresh start). Also makes sure no SANE driver package came with it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>

#include "DaemonProcess.h"
#include "EsclClient.h"
#include "EsclDocuments.h"

namespace kvrscand::testing {
namespace {

constexpr const char* kAirscan = KVRSCAND_AIRSCAN_LIBRARY;

bool AirscanInstalled() { return access(kAirscan, R_OK) == 0; }

// sane-airscan turns millimetres into 1/300 inch by rounding, and cuts or
// pads the frame to the lines it works out from the millimetres itself: the
// areas are whole multiples of 2.54 mm (30 units), where both agree.
int Units(double mm) { return static_cast<int>(std::lround(mm * 300 / 25.4)); }

struct PnmImage {
  int width = 0, height = 0, maxValue = 0;
  bool colour = false;
  std::string pixels;
};

PnmImage ReadPnm(const std::string& bytes) {
  PnmImage image;
  char kind = 0;
  int consumed = 0;
  if (std::sscanf(bytes.c_str(), "P%c %d %d %d%n", &kind, &image.width, &image.height, &image.maxValue,
                  &consumed) != 4)
    return image;
  image.colour = kind == '6';
  image.pixels = bytes.substr(static_cast<size_t>(consumed) + 1);
  return image;
}

TEST(Airscan, NoScannerDriverPackages) {
  if (!AirscanInstalled()) GTEST_SKIP() << "sane-airscan is not installed";
  for (const char* package : {"libsane1", "sane-utils", "libsane-common"}) {
    const std::string query = std::string("dpkg-query -W -f='${Status}' ") + package +
                              " 2>/dev/null | grep -q 'install ok installed'";
    EXPECT_NE(std::system(query.c_str()), 0) << package << " is installed";
  }
}

struct AirscanCase {
  const char* format;      // the one format offered, or all when null
  const char* clientMode;  // the client's SANE option value
  const char* esclMode;    // what it asks the service for
  int dpi;
  double left, top, right, bottom;  // mm
};

class AirscanScan : public ::testing::TestWithParam<AirscanCase> {};

TEST_P(AirscanScan, FrameEqualsTheServicesOwnDocument) {
  if (!AirscanInstalled()) GTEST_SKIP() << "sane-airscan is not installed";
  ASSERT_TRUE(LoopbackUp());
  const AirscanCase& c = GetParam();
  const std::string folder = MakeTestDirectory("airscan");
  const std::string frame = folder + "/frame.pnm";
  DaemonOptions options;
  const std::string format = c.format != nullptr ? c.format : "image/png";
  if (c.format != nullptr) options.configLines = {std::string("formats = ") + (format == "image/jpeg" ? "jpg" : "png")};
  {
    DaemonProcess daemon(options);
    ASSERT_TRUE(daemon.Running()) << daemon.Log();
    const std::string url = "http://127.0.0.1:" + std::to_string(daemon.Port()) + "/eSCL/";
    char command[1024];
    std::snprintf(command, sizeof command, "'%s' '%s' airscan '%s' '%s' %d %.4f %.4f %.4f %.4f '%s'",
                  KVRSCAND_SANE_FRONTEND, kAirscan, url.c_str(), c.clientMode, c.dpi, c.left, c.top,
                  c.right, c.bottom, frame.c_str());
    ASSERT_EQ(std::system(command), 0) << command << "\n" << daemon.Log();
    EXPECT_TRUE(daemon.WaitForLog(": fetched,")) << daemon.Log();
  }
  DaemonProcess daemon(options);
  ASSERT_TRUE(daemon.Running());
  const HttpResponse created = Request(
      daemon.Port(), "POST", "/eSCL/ScanJobs",
      RegionSettings(Units(c.left), Units(c.top), Units(c.right) - Units(c.left),
                     Units(c.bottom) - Units(c.top), c.dpi, c.esclMode, format));
  ASSERT_EQ(created.status, 201);
  const HttpResponse document =
      Request(daemon.Port(), "GET", JobPath(created.Header("Location")) + "/NextDocument");
  ASSERT_EQ(document.status, 200);
  EXPECT_EQ(document.Header("Content-Type"), format);
  const DecodedImage own = format == "image/jpeg" ? DecodeJpeg(document.body) : DecodePng(document.body);
  ASSERT_TRUE(own.ok);
  const PnmImage client = ReadPnm(ReadFile(frame));
  EXPECT_EQ(client.width, static_cast<int>(own.width));
  EXPECT_EQ(client.height, static_cast<int>(own.height));
  EXPECT_EQ(client.colour, own.channels == 3);
  ASSERT_EQ(client.pixels.size(), own.pixels.size());
  EXPECT_TRUE(std::equal(own.pixels.begin(), own.pixels.end(),
                         reinterpret_cast<const uint8_t*>(client.pixels.data())))
      << "the client's frame differs from the service's PNG";
}

INSTANTIATE_TEST_SUITE_P(Modes, AirscanScan,
                         ::testing::Values(AirscanCase{nullptr, "Color", "RGB24", 300, 25.4, 25.4, 76.2, 50.8},
                                           AirscanCase{nullptr, "Gray", "Grayscale8", 200, 10, 30, 60, 45},
                                           AirscanCase{nullptr, "Color", "RGB24", 600, 100, 200, 112.7, 208.3},
                                           AirscanCase{"image/jpeg", "Color", "RGB24", 300, 25.4, 25.4, 76.2, 63.5},
                                           AirscanCase{"image/jpeg", "Gray", "Grayscale8", 200, 0, 0, 50.8, 38.1}),
                         [](const ::testing::TestParamInfo<AirscanCase>& param) {
                           return std::string(param.param.format != nullptr ? "Jpeg" : "Png") + "_" +
                                  param.param.esclMode + "_" + std::to_string(param.param.dpi);
                         });

}  // namespace
}  // namespace kvrscand::testing
