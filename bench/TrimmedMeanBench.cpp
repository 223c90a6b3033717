// The white reference's trimmed column means at 2400 dpi colour (120 lines
// of 3 × 31104 samples, window 60) against a plain sort per column over the
// same capture, for a realistic white capture and for uniform random samples.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "calibration/Statistics.h"

namespace {

// Measures the library's column means and a sort-based baseline on identical input. Capture builds
// a synthetic raw capture once per content kind, and Run times either PlainSortMeans or
// kvr::TrimmedColumnMeansColour over it, writing to three output planes. The four registered
// benchmarks pair both methods with both kinds of content.
constexpr uint32_t kLines = 120;
constexpr uint32_t kRawPixels = 31104;
constexpr uint32_t kWindow = kLines / 2;

// The values index the two cache slots in Capture, so a further kind needs a larger array there.
enum class Content { White, Uniform };

const std::vector<uint8_t>& Capture(Content content) {
  static std::vector<uint8_t> captures[2];
  std::vector<uint8_t>& bytes = captures[static_cast<int>(content)];
  if (bytes.empty()) {
    bytes.resize(size_t{kLines} * 6 * kRawPixels);
    // A fixed seed gives both methods the same samples and makes runs comparable.
    std::mt19937 rng(4471);
    std::normal_distribution<double> noise(0.0, 300.0);
    for (size_t i = 0; i < bytes.size() / 2; ++i) {
      // A line holds three planes of kRawPixels samples one after another, so the position
      // restarts at each plane.
      const uint32_t position = static_cast<uint32_t>(i % kRawPixels);
      double value = 0;
      if (content == Content::Uniform) {
        value = static_cast<double>(rng() & 0xFFFF);
      } else {
        // Lamp fall-off toward the ends, noise, and a dust grain now and then.
        const double x = (position - kRawPixels / 2.0) / kRawPixels;
        // x runs from -0.5 to just under 0.5, so the level falls from 46000 in the middle to 39100
        // at the left end.
        value = 46000.0 * (1.0 - 0.6 * x * x) + noise(rng);
        if (rng() % 500 == 0) value = 3000.0;
      }
      const auto sample = static_cast<uint16_t>(std::clamp(value, 0.0, 65535.0));
      bytes[2 * i] = static_cast<uint8_t>(sample & 0xFF);
      bytes[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
    }
  }
  return bytes;
}

// The straightforward method: gather each column, sort it, average the window.
void PlainSortMeans(const uint8_t* capture, uint16_t* out[3]) {
  std::vector<uint16_t> column(kLines);
  const size_t lineBytes = size_t{6} * kRawPixels;
  for (uint32_t c = 0; c < 3; ++c) {
    // Output 0 reads the line's second plane, output 1 the third and output 2 the first: byte
    // offsets 62208, 124416 and 0.
    const uint8_t* plane = capture + size_t{(c + 1) % 3} * 2 * kRawPixels;
    for (uint32_t i = 0; i < kRawPixels; ++i) {
      for (uint32_t line = 0; line < kLines; ++line) {
        const uint8_t* sample = plane + line * lineBytes + 2 * size_t{i};
        // Samples are stored low byte first, as Capture writes them.
        column[line] = static_cast<uint16_t>(sample[0] | (sample[1] << 8));
      }
      out[c][i] = kvr::TrimmedMeanBySort(column.data(), kLines, kWindow);
    }
  }
}

void Run(benchmark::State& state, Content content, bool plain) {
  // Fetched before the timed loop, so generating the samples isn't measured.
  const std::vector<uint8_t>& capture = Capture(content);
  std::vector<uint16_t> planes[3];
  uint16_t* out[3];
  for (int c = 0; c < 3; ++c) {
    planes[c].assign(kRawPixels, 0);
    out[c] = planes[c].data();
  }
  for (auto _ : state) {
    if (plain)
      PlainSortMeans(capture.data(), out);
    else
      kvr::TrimmedColumnMeansColour(capture.data(), kLines, kRawPixels, kWindow, out);
    // Together these two calls keep the compiler from discarding the results as unused.
    benchmark::DoNotOptimize(planes[0].data());
    benchmark::ClobberMemory();
  }
  // An item is one column of one colour, 93312 per iteration.
  state.SetItemsProcessed(state.iterations() * 3 * kRawPixels);
}

void BM_TrimmedMeans2400White(benchmark::State& state) { Run(state, Content::White, false); }
void BM_PlainSort2400White(benchmark::State& state) { Run(state, Content::White, true); }
void BM_TrimmedMeans2400Uniform(benchmark::State& state) { Run(state, Content::Uniform, false); }
void BM_PlainSort2400Uniform(benchmark::State& state) { Run(state, Content::Uniform, true); }

BENCHMARK(BM_TrimmedMeans2400White)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSort2400White)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrimmedMeans2400Uniform)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSort2400Uniform)->Unit(benchmark::kMillisecond);

}  // namespace
