// Sensor line reordering: the in-place reorder against the examples and the
// rule, the cropping copy that delivery uses against the in-place reorder,
// and every reorder kernel this CPU runs against the rule.
#include "datapath/LineReorder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "datapath/ReorderKernels.h"

namespace {

// The rule written out as a scatter: raw plane sample 3m + e goes to output
// position (3 - e) × c - 1 - m; colour pixels are (plane 1, plane 2, plane 0).
std::vector<uint8_t> ReorderedByRule(const std::vector<uint8_t>& raw, uint32_t planes,
                                     uint32_t sampleBytes) {
  const uint32_t samples = static_cast<uint32_t>(raw.size()) / planes / sampleBytes;
  const uint32_t c = samples / 3;
  const uint32_t pixelBytes = sampleBytes * planes;
  const uint32_t planeOfComponent[3] = {1, 2, 0};
  std::vector<uint8_t> out(raw.size());
  for (uint32_t m = 0; m < c; ++m)
    for (uint32_t e = 0; e < 3; ++e) {
      const uint32_t position = (3 - e) * c - 1 - m;
      for (uint32_t component = 0; component < planes; ++component) {
        const uint32_t plane = planes == 1 ? 0 : planeOfComponent[component];
        for (uint32_t b = 0; b < sampleBytes; ++b)
          out[position * pixelBytes + component * sampleBytes + b] =
              raw[(plane * samples + 3 * m + e) * sampleBytes + b];
      }
    }
  return out;
}

std::vector<uint8_t> CountingLine(size_t length, uint8_t start = 0) {
  std::vector<uint8_t> line(length);
  std::iota(line.begin(), line.end(), start);
  return line;
}

int Reorder(std::vector<uint8_t>& line, bool colour, bool eightBit) {
  const auto length = static_cast<uint32_t>(line.size());
  return colour ? kvr::ReorderColourLine(line.data(), length, 3, eightBit ? 1 : 0)
                : kvr::ReorderGreyLine(line.data(), length, 1, eightBit ? 1 : 0);
}

TEST(LineReorder, NineSampleGreyLineFollowsTheSegmentOrder) {
  // Makes sure the worked 8-bit example holds: raw 0..8 become 8 5 2 7 4 1 6 3 0.
  auto line = CountingLine(9);
  ASSERT_EQ(Reorder(line, false, true), 1);
  EXPECT_EQ(line, (std::vector<uint8_t>{8, 5, 2, 7, 4, 1, 6, 3, 0}));
}

TEST(LineReorder, SixteenBitGreyKeepsEachSamplesBytePair) {
  // Makes sure 16-bit samples move as pairs in stored order: sample k is bytes (2k, 2k + 1).
  auto line = CountingLine(18);
  ASSERT_EQ(Reorder(line, false, false), 1);
  const uint8_t order[9] = {8, 5, 2, 7, 4, 1, 6, 3, 0};
  for (int j = 0; j < 9; ++j) {
    EXPECT_EQ(line[2 * j], 2 * order[j]) << "pixel " << j;
    EXPECT_EQ(line[2 * j + 1], 2 * order[j] + 1) << "pixel " << j;
  }
}

TEST(LineReorder, TwentySevenByteColourLineTakesPlanesOneTwoZero) {
  // Makes sure colour pixels are (plane 1, plane 2, plane 0) at the rule's position:
  // pixel 0 = (17, 26, 8), pixel 1 = (14, 23, 5), pixel 8 = (9, 18, 0).
  auto line = CountingLine(27);
  ASSERT_EQ(Reorder(line, true, true), 1);
  struct Expected {
    int pixel;
    uint8_t bytes[3];
  };
  for (const Expected& e : {Expected{0, {17, 26, 8}}, Expected{1, {14, 23, 5}},
                            Expected{8, {9, 18, 0}}}) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(line[3 * e.pixel + k], e.bytes[k]) << "pixel " << e.pixel;
  }
}

struct Geometry {
  bool colour;
  bool eightBit;
  uint32_t samplesPerPlane;
};

class ReorderGeometry : public ::testing::TestWithParam<Geometry> {
 protected:
  uint32_t Planes() const { return GetParam().colour ? 3 : 1; }
  uint32_t SampleBytes() const { return GetParam().eightBit ? 1 : 2; }
  std::vector<uint8_t> RawLine() const {
    std::vector<uint8_t> line(size_t{GetParam().samplesPerPlane} * Planes() * SampleBytes());
    // Distinct-ish bytes: a counting pattern that does not repeat every 256.
    for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return line;
  }
};

TEST_P(ReorderGeometry, InPlaceReorderMatchesTheRule) {
  // Makes sure every variant and line length gives exactly the rule's bytes.
  auto line = RawLine();
  const auto expected = ReorderedByRule(line, Planes(), SampleBytes());
  ASSERT_EQ(Reorder(line, GetParam().colour, GetParam().eightBit), 1);
  EXPECT_EQ(line, expected);
}

TEST_P(ReorderGeometry, CroppedCopyEqualsReorderThenCrop) {
  // Makes sure the out-of-place copy of a window (windows crossing segment
  // boundaries included) gives the in-place result's bytes at those pixels,
  // and that the exchanged order swaps only the first and third sample.
  const auto raw = RawLine();
  auto reordered = raw;
  ASSERT_EQ(Reorder(reordered, GetParam().colour, GetParam().eightBit), 1);
  const uint32_t pixels = GetParam().samplesPerPlane;
  const uint32_t sampleBytes = SampleBytes();
  const uint32_t pixelBytes = sampleBytes * Planes();
  const uint32_t c = pixels / 3;
  const uint32_t windows[][2] = {{0, pixels}, {0, 1}, {pixels - 1, 1}, {c - 1, c + 2},
                                 {1, pixels - 2}, {c, c}, {2 * c, c}, {0, 0}};
  for (const auto& window : windows) {
    const uint32_t first = window[0], count = window[1];
    SCOPED_TRACE(testing::Message() << "window " << first << "+" << count);
    for (auto order : {kvr::ComponentOrder::RedGreenBlue, kvr::ComponentOrder::BlueGreenRed}) {
      std::vector<uint8_t> out(size_t{count} * pixelBytes + 1, 0xEE);
      const int result =
          GetParam().colour
              ? kvr::CopyReorderedColourPixels(raw.data(), static_cast<uint32_t>(raw.size()),
                                               GetParam().eightBit, first, count, order, out.data())
              : kvr::CopyReorderedGreyPixels(raw.data(), static_cast<uint32_t>(raw.size()),
                                             GetParam().eightBit, first, count, out.data());
      ASSERT_EQ(result, 1);
      EXPECT_EQ(out.back(), 0xEE) << "wrote past the window";
      for (uint32_t p = 0; p < count; ++p) {
        const uint8_t* want = &reordered[size_t{first + p} * pixelBytes];
        const uint8_t* got = &out[size_t{p} * pixelBytes];
        const bool exchange = GetParam().colour && order == kvr::ComponentOrder::BlueGreenRed;
        const uint32_t components = Planes();
        for (uint32_t k = 0; k < components; ++k) {
          const uint32_t source = exchange ? 2 - k : k;
          for (uint32_t b = 0; b < sampleBytes; ++b)
            ASSERT_EQ(got[k * sampleBytes + b], want[source * sampleBytes + b])
                << "pixel " << p << " component " << k << " byte " << b;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, ReorderGeometry,
                         ::testing::Values(Geometry{false, true, 9}, Geometry{false, false, 9},
                                           Geometry{true, true, 9}, Geometry{true, false, 9},
                                           Geometry{false, true, 2592}, Geometry{true, true, 2592},
                                           Geometry{false, false, 7776}, Geometry{true, false, 7776},
                                           Geometry{true, true, 31104}));

// The kernels run on their own, not only the one the library selects.
std::vector<uint32_t> SupportedKernelIndices() {
  std::vector<uint32_t> indices;
  for (uint32_t i = 0; i < kvr::SupportedReorderKernels().count; ++i) indices.push_back(i);
  return indices;
}

class ReorderKernel : public ::testing::TestWithParam<uint32_t> {
 protected:
  const kvr::ReorderKernels& Kernels() const {
    return *kvr::SupportedReorderKernels().kernels[GetParam()];
  }
};

TEST_P(ReorderKernel, EveryWindowOfRandomLinesMatchesTheRule) {
  // Makes sure the kernel gives the rule's bytes for every layout and both
  // colour orders, for windows starting anywhere (unaligned, inside a segment,
  // crossing one or two segment boundaries) and of any width (shorter and not
  // a multiple of a vector, as well as long runs), writing nothing outside the
  // window. Small lines try every window, long ones a random sample. The raw
  // line is exactly its length, so a sanitizer build also sees any read past it.
  struct Layout {
    uint32_t planes;
    uint32_t sampleBytes;
  };
  constexpr Layout kLayouts[] = {{1, 1}, {1, 2}, {3, 1}, {3, 2}};
  constexpr uint32_t kSamplesPerPlane[] = {3, 9, 30, 48, 99, 147, 2592, 7776};
  constexpr uint32_t kGuard = 32;
  std::mt19937 random(4471);
  for (const Layout& layout : kLayouts) {
    for (const uint32_t samples : kSamplesPerPlane) {
      std::vector<uint8_t> raw(size_t{samples} * layout.planes * layout.sampleBytes);
      for (auto& b : raw) b = static_cast<uint8_t>(random());
      const auto reordered = ReorderedByRule(raw, layout.planes, layout.sampleBytes);
      const uint32_t pixelBytes = layout.planes * layout.sampleBytes;
      std::vector<std::pair<uint32_t, uint32_t>> windows;
      if (samples <= 147) {
        for (uint32_t first = 0; first <= samples; ++first)
          for (uint32_t count = 0; first + count <= samples; ++count)
            windows.emplace_back(first, count);
      } else {
        windows = {{0, samples}, {1, samples - 1}, {0, samples - 3}, {samples / 3 - 5, 77}};
        for (int i = 0; i < 200; ++i) {
          const uint32_t first = random() % samples;
          windows.emplace_back(first, random() % (samples - first + 1));
        }
      }
      for (const auto& [first, count] : windows) {
        for (auto order :
             {kvr::ComponentOrder::RedGreenBlue, kvr::ComponentOrder::BlueGreenRed}) {
          const bool exchange =
              layout.planes == 3 && order == kvr::ComponentOrder::BlueGreenRed;
          std::vector<uint8_t> expected(size_t{count} * pixelBytes);
          for (uint32_t p = 0; p < count; ++p)
            for (uint32_t k = 0; k < layout.planes; ++k)
              for (uint32_t b = 0; b < layout.sampleBytes; ++b)
                expected[(size_t{p} * layout.planes + k) * layout.sampleBytes + b] =
                    reordered[size_t{first + p} * pixelBytes +
                              (exchange ? 2 - k : k) * layout.sampleBytes + b];
          std::vector<uint8_t> out(expected.size() + 2 * kGuard, 0xEE);
          ASSERT_EQ(kvr::CopyReorderedPixelsWith(Kernels(), raw.data(),
                                                 static_cast<uint32_t>(raw.size()), layout.planes,
                                                 layout.sampleBytes == 1 ? 1 : 0, first, count,
                                                 order, out.data() + kGuard),
                    1);
          const std::vector<uint8_t> window(out.begin() + kGuard, out.end() - kGuard);
          ASSERT_TRUE(window == expected)
              << "planes " << layout.planes << ", " << 8 * layout.sampleBytes << "-bit, "
              << samples << " samples, window " << first << "+" << count
              << (exchange ? ", exchanged" : "");
          for (uint32_t g = 0; g < kGuard; ++g) {
            ASSERT_EQ(out[g], 0xEE) << "wrote before the window";
            ASSERT_EQ(out[out.size() - 1 - g], 0xEE) << "wrote past the window";
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Supported, ReorderKernel, ::testing::ValuesIn(SupportedKernelIndices()),
                         [](const ::testing::TestParamInfo<uint32_t>& kernel) {
                           return std::string(
                               kvr::SupportedReorderKernels().kernels[kernel.param]->name);
                         });

TEST(LineReorder, WindowOutsideTheLineIsRefusedAndNothingWritten) {
  // Makes sure a crop reaching past the reordered pixels copies nothing.
  const auto raw = CountingLine(27);
  std::vector<uint8_t> out(40, 0xAB);
  EXPECT_EQ(kvr::CopyReorderedColourPixels(raw.data(), 27, 1, 7, 3,
                                           kvr::ComponentOrder::RedGreenBlue, out.data()),
            0);
  EXPECT_EQ(kvr::CopyReorderedGreyPixels(raw.data(), 9, 1, 0, 10, out.data()), 0);
  EXPECT_EQ(kvr::CopyReorderedGreyPixels(raw.data(), 18, 0, 0xFFFFFFFFu, 2, out.data()), 0);
  EXPECT_EQ(out, std::vector<uint8_t>(40, 0xAB));
}

}  // namespace
