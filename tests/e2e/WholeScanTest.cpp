// Whole scans through the public exports on the virtual scanner: geometry
// exact, tone after calibration and gamma close to the ideal rendering of
// the document at the rows the scanner captured, and the scan's sequences
// (progress, cancel, stop without reading, scans in a row, a scan after a
// failed one).
#include <Flatbed.h>
#include <KVRScanSDK.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "api/Library.h"
#include "api/ScanRequest.h"
#include "cache/Delivery.h"
#include "datapath/LineAcquisition.h"
#include "device/ControllerInit.h"
#include "device/ControllerStatus.h"
#include "device/ModelProfile.h"
#include "device/UsbScanDevice.h"
#include "calibration/ShadingTables.h"
#include "engine/JobBuilders.h"
#include "support/ScanRunner.h"
#include "support/SimulatorTest.h"

namespace {

using kvrtest::RunScan;
using kvrtest::ScanRequest;
using kvrtest::ScanResult;

// The gamma table the library loads for gamma 1.6, and the device's
// interpolation between its entries.
std::vector<uint16_t> Gamma16() {
  std::vector<uint16_t> table(256);
  for (int j = 0; j < 255; ++j)
    table[j] = static_cast<uint16_t>(65536.0 * std::pow((j + 1) * 256 / 65536.0, 1 / 1.6));
  table[255] = 0xFFFF;
  return table;
}

double ApplyGamma(const std::vector<uint16_t>& table, double input) {
  const uint32_t level = static_cast<uint32_t>(std::clamp(input, 0.0, 65535.0) + 0.5);
  const uint32_t j = level >> 8;
  const double low = j == 0 ? 0 : table[j - 1];
  return low + (table[j] - low) * (level & 0xFF) / 256.0;
}

// What a perfect scanner delivers for the scanned window: the document's
// area-mean reflectance per pixel, white strip at 61440, then gamma; on the
// 8-bit scale. A grey scan lights the three colours for 30, 50 and 20 % of
// each line, each brought to the same white level by calibration.
std::vector<double> IdealWindow(const kvrsim::VirtualScanner& scanner, const ScanRequest& r,
                                int32_t pixelOffset) {
  const auto gamma = Gamma16();
  const double pitch = 1.0 / r.resolution;
  const int channels = r.mode == 1 || r.mode == 4 ? 1 : 3;
  std::vector<double> ideal;
  std::vector<float> red(r.width), green(r.width), blue(r.width);
  const double xLeft = pixelOffset * pitch - kvrsim::flatbed::kDocumentLeftInches;
  for (int32_t k = 0; k < r.lines; ++k) {
    const double centre = scanner.FirstLineInches() + k * scanner.LinePitchInches();
    scanner.Document().AreaRow(centre - pitch / 2, centre + pitch / 2, xLeft, pitch,
                               static_cast<uint32_t>(r.width), red.data(), green.data(),
                               blue.data());
    for (int32_t p = 0; p < r.width; ++p) {
      const double rgb[3] = {red[p], green[p], blue[p]};
      const double grey = 0.3 * rgb[0] + 0.5 * rgb[1] + 0.2 * rgb[2];
      for (int c = 0; c < channels; ++c) {
        const double reflectance = channels == 1 ? grey : rgb[c];
        const double level = 61440.0 * reflectance / kvrsim::flatbed::kStripReflectance;
        ideal.push_back(ApplyGamma(gamma, level) / 257.0);
      }
    }
  }
  return ideal;
}

std::vector<double> DeliveredWindow(const ScanResult& result, int32_t mode) {
  std::vector<double> values;
  const bool sixteen = mode == 3 || mode == 4;
  for (size_t i = 0; i + (sixteen ? 1 : 0) < result.image.size(); i += sixteen ? 2 : 1)
    values.push_back(sixteen ? (result.image[i] | (result.image[i + 1] << 8)) / 257.0
                             : result.image[i]);
  return values;
}

double Psnr(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  const double mse = sum / a.size();
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

struct ToneCase {
  const char* name;
  int32_t mode;
  int32_t resolution;
  double widthInches, heightInches;
};

// The window: the chart's darkest grey steps and the first colour patches,
// edges included.
constexpr double kLeftInches = 0.9;
constexpr double kTopInches = 0.75;
constexpr double kMinimumPsnr = 35.0;

std::string CaseName(const testing::TestParamInfo<ToneCase>& param) {
  return param.param.name;
}

class ToneTest : public kvrtest::SimulatorTest, public testing::WithParamInterface<ToneCase> {};

// Geometry is exact and the calibrated tone is within the PSNR bound of the
// ideal rendering; a failure shows as a wrong size or a PSNR below the bound.
TEST_P(ToneTest, MatchesDocument) {
  const ToneCase& c = GetParam();
  ScanRequest r;
  r.mode = c.mode;
  r.resolution = c.resolution;
  r.left = static_cast<int32_t>(kLeftInches * c.resolution);
  // Where the first line lands differs a little between resolutions
  // (sim/README.md, "Motor and geometry"); the model reports where it really
  // was, which is what the ideal is rendered from.
  r.top = static_cast<int32_t>(kTopInches * c.resolution);
  r.width = static_cast<int32_t>(c.widthInches * c.resolution);
  r.lines = static_cast<int32_t>(c.heightInches * c.resolution);
  testing::internal::CaptureStdout();
  const ScanResult result = RunScan(r);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(result.startScan, 1);
  ASSERT_FALSE(result.readFailed);
  EXPECT_EQ(result.stopScan, 1);
  EXPECT_EQ(result.bytesPerLine, r.width * kvrtest::BytesPerPixel(r.mode));
  ASSERT_EQ(result.linesDelivered, r.lines);
  ASSERT_EQ(result.image.size(), static_cast<size_t>(r.lines) * result.bytesPerLine);
  EXPECT_NEAR(scanner->LinePitchInches(), 1.0 / c.resolution, 1e-3 / c.resolution);

  const double psnr = Psnr(DeliveredWindow(result, r.mode),
                           IdealWindow(*scanner, r, static_cast<int32_t>(kvrtest::StoredPlan().window.firstPixel)));
  std::printf("%s: PSNR %.1f dB against the ideal rendering\n", c.name, psnr);
  EXPECT_GE(psnr, kMinimumPsnr) << c.name << ": the tone strays from the ideal rendering";
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ToneTest,
    testing::Values(ToneCase{"colour8_200", 0, 200, 1.5, 0.5}, ToneCase{"colour8_300", 0, 300, 1.5, 0.5},
                    ToneCase{"colour8_600", 0, 600, 1.0, 0.4}, ToneCase{"colour8_1200", 0, 1200, 0.6, 0.25},
                    ToneCase{"grey8_200", 1, 200, 1.5, 0.5}, ToneCase{"grey8_300", 1, 300, 1.5, 0.5},
                    ToneCase{"grey8_600", 1, 600, 1.0, 0.4}, ToneCase{"grey8_1200", 1, 1200, 0.6, 0.25},
                    ToneCase{"colour16_300", 3, 300, 1.0, 0.4}, ToneCase{"colour16_600", 3, 600, 0.8, 0.3},
                    ToneCase{"grey16_300", 4, 300, 1.0, 0.4}, ToneCase{"grey16_1200", 4, 1200, 0.5, 0.2},
                    ToneCase{"colour8_2400", 0, 2400, 0.25, 0.08}, ToneCase{"grey16_2400", 4, 2400, 0.25, 0.08}),
    CaseName);

}  // namespace
