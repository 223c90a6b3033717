// Millimetres to pixels: lengths become pixels and lines at the resolution,
// rounded to the nearest, and values the library cannot hold are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "KVRScanSDK.h"
#include "ScanArea.h"

namespace kvrscan {
namespace {

struct Conversion {
  double mm;
  int32_t dpi;
  int32_t pixels;
};

TEST(MillimetresToPixels, RoundsToTheNearestPixel) {
  // Truncating instead of rounding, or a wrong millimetres-per-inch factor,
  // changes at least one row of this table.
  const Conversion kTable[] = {
      {0.0, 300, 0},      {25.4, 200, 200},     {25.4, 2400, 2400}, {210.0, 300, 2480},
      {297.0, 300, 3508}, {297.0, 2400, 28063}, {1.0, 2400, 94},    {1.0, 600, 24},
      {0.2, 200, 2},      {0.1, 200, 1},        {0.05, 200, 0},     {215.9, 1200, 10200},
  };
  for (const Conversion& row : kTable) {
    int32_t pixels = -1;
    ASSERT_EQ(MillimetresToPixels(row.mm, row.dpi, pixels), 1) << row.mm << " mm";
    EXPECT_EQ(pixels, row.pixels) << row.mm << " mm at " << row.dpi << " dpi";
  }
}

TEST(MillimetresToPixels, RefusesWhatDoesNotFit) {
  // Negative, non-finite and over-large lengths give 0 and leave the output alone.
  for (double mm : {-1.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e12}) {
    int32_t pixels = 7;
    EXPECT_EQ(MillimetresToPixels(mm, 2400, pixels), 0) << mm;
    EXPECT_EQ(pixels, 7);
  }
}

TEST(ConvertArea, ConvertsEveryEdge) {
  // Left, top, width and height are converted independently at the same resolution.
  AreaPixels pixels;
  std::string error;
  ASSERT_EQ(ConvertArea({10.0, 20.0, 100.0, 50.0}, 300, pixels, error), 1) << error;
  EXPECT_EQ(pixels.left, 118);
  EXPECT_EQ(pixels.top, 236);
  EXPECT_EQ(pixels.pixelsPerLine, 1181);
  EXPECT_EQ(pixels.lineCount, 591);
}

TEST(ConvertArea, RefusesAnAreaWithoutPixelsOrBeyondThirtyTwoBits) {
  // An area that rounds to no pixel or no line, or whose far edge or line size
  // overflows a signed 32-bit value, is refused with a reason.
  const AreaMillimetres kBad[] = {
      {0.0, 0.0, 0.005, 10.0},   {0.0, 0.0, 10.0, 0.005},
      {1.2e7, 0.0, 1.2e7, 10.0},  // left + width beyond 2^31 at 2400 dpi
      {0.0, 0.0, 4.0e6, 10.0},    // 6 bytes per pixel beyond 2^31
      {0.0, 1.5e7, 10.0, 1.5e7},
  };
  for (const AreaMillimetres& area : kBad) {
    AreaPixels pixels;
    std::string error;
    EXPECT_EQ(ConvertArea(area, 2400, pixels, error), 0) << area.width << " x " << area.height;
    EXPECT_FALSE(error.empty());
  }
}

TEST(FitAreaToGlass, KeepsTheAreaOnThePublishedGlass) {
  // The whole glass fits at every resolution even where rounding takes its
  // far edge a pixel past the glass; a millimetre beyond it does not.
  for (const int32_t dpi : {KVRSCAN_RESOLUTIONS}) {
    SCOPED_TRACE(dpi);
    const AreaMillimetres glass{0.0, 0.0, KVRSCAN_GLASS_WIDTH_MM, KVRSCAN_GLASS_LENGTH_MM};
    AreaPixels pixels;
    std::string error;
    ASSERT_EQ(ConvertArea(glass, dpi, pixels, error), 1) << error;
    ASSERT_EQ(FitAreaToGlass(glass, dpi, pixels, error), 1) << error;
    EXPECT_EQ(pixels.pixelsPerLine, static_cast<int32_t>(KVRSCAN_GLASS_WIDTH_MM * dpi / 25.4));
    EXPECT_EQ(pixels.lineCount, static_cast<int32_t>(KVRSCAN_GLASS_LENGTH_MM * dpi / 25.4));
    for (const AreaMillimetres& beyond :
         {AreaMillimetres{1.0, 0.0, KVRSCAN_GLASS_WIDTH_MM, 10.0},
          AreaMillimetres{0.0, 0.0, 10.0, KVRSCAN_GLASS_LENGTH_MM + 1.0}}) {
      ASSERT_EQ(ConvertArea(beyond, dpi, pixels, error), 1) << error;
      EXPECT_EQ(FitAreaToGlass(beyond, dpi, pixels, error), 0);
      EXPECT_NE(error.find("outside the glass"), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace kvrscan
