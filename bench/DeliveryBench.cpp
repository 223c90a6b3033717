// Delivery of whole cache blocks (reorder + crop + colour order) in the four
// layouts at 600 and 2400 dpi, beside a plain memcpy of the same delivered
// bytes. Target: delivery at most 2x the memcpy. BM_DeliverBlockWithKernel
// runs the same copy with each reorder kernel this CPU supports, so the
// portable loop and the shuffle kernels are compared in one run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "datapath/LineReorder.h"
#include "datapath/ReorderKernels.h"

namespace {

// Upper bound of one block: Block keeps the whole raw lines that fit and no partial one. A colour8
// line at 600 dpi is 7776 × 3 = 23328 bytes, so 44 lines are used.
constexpr uint32_t kBlockBytes = 1048576;

struct Layout {
  bool grey;
  bool eightBit;
};
// The index is the benchmarks' first argument and is shared with kLayoutNames, so both arrays must
// keep the same order, and the `layout < 4` loops below must match their length.
constexpr Layout kLayouts[] = {{false, true}, {false, false}, {true, true}, {true, false}};
const char* const kLayoutNames[] = {"colour8", "colour16", "grey8", "grey16"};

// A block of raw lines and the A4-wide window (8.5 in) that delivery copies.
struct Block {
  Layout layout;
  uint32_t rawLineBytes;
  uint32_t lines;
  uint32_t firstPixel;
  uint32_t pixels;
  uint32_t lineSize;
  std::vector<uint8_t> raw;
  std::vector<uint8_t> out;

  // A dpi of 600 selects the first raw width and any other value the second, while `pixels`
  // follows the dpi itself, so only 600 and 2400 give matching sizes. The window must end inside
  // the raw line: 511 + 5100 = 5611 of 7776 pixels, and 2040 + 20400 = 22440 of 31104.
  Block(int layoutIndex, uint32_t dpi) : layout(kLayouts[layoutIndex]) {
    const uint32_t rawPixels = dpi == 600 ? 7776 : 31104;
    firstPixel = dpi == 600 ? 511 : 2040;
    pixels = dpi * 17 / 2;
    const uint32_t pixelBytes = (layout.grey ? 1 : 3) * (layout.eightBit ? 1 : 2);
    rawLineBytes = rawPixels * pixelBytes;
    lines = kBlockBytes / rawLineBytes;
    lineSize = pixels * pixelBytes;
    raw.resize(size_t{lines} * rawLineBytes);
    out.resize(size_t{lines} * lineSize);
    // The fixed seed gives every case of the same size the same bytes in each run.
    std::mt19937 random(7);
    for (auto& b : raw) b = static_cast<uint8_t>(random());
  }
};

// Counts delivered bytes, not raw ones, so that the kernels and the memcpy report comparable
// rates: 44 lines × 15300 bytes = 673200 per iteration for colour8 at 600 dpi.
void SetCounters(benchmark::State& state, const Block& block) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * block.lines * block.lineSize);
  state.SetLabel(kLayoutNames[state.range(0)]);
}

void BM_DeliverBlock(benchmark::State& state) {
  Block block(static_cast<int>(state.range(0)), static_cast<uint32_t>(state.range(1)));
  for (auto _ : state) {
    for (uint32_t i = 0; i < block.lines; ++i) {
      const uint8_t* line = block.raw.data() + size_t{i} * block.rawLineBytes;
      uint8_t* out = block.out.data() + size_t{i} * block.lineSize;
      // Grey has one sample per pixel, so its copy takes no component order.
      if (block.layout.grey)
        kvr::CopyReorderedGreyPixels(line, block.rawLineBytes, block.layout.eightBit, block.firstPixel,
                                     block.pixels, out);
      else
        kvr::CopyReorderedColourPixels(line, block.rawLineBytes, block.layout.eightBit,
                                       block.firstPixel, block.pixels,
                                       kvr::ComponentOrder::BlueGreenRed, out);
    }
    // Together with ClobberMemory this makes the compiler treat the output as read, so the copies
    // can't be dropped as dead stores.
    benchmark::DoNotOptimize(block.out.data());
    benchmark::ClobberMemory();
  }
  SetCounters(state, block);
}

void BM_DeliverBlockWithKernel(benchmark::State& state) {
  Block block(static_cast<int>(state.range(0)), static_cast<uint32_t>(state.range(1)));
  const kvr::ReorderKernelList supported = kvr::SupportedReorderKernels();
  const auto kernel = static_cast<uint32_t>(state.range(2));
  // Keeps the index inside the supported list before it is dereferenced; the return comes before
  // the timed loop.
  if (kernel >= supported.count) {
    state.SkipWithError("kernel not supported by this CPU");
    return;
  }
  const kvr::ReorderKernels& kernels = *supported.kernels[kernel];
  const uint32_t components = block.layout.grey ? 1 : 3;
  for (auto _ : state) {
    for (uint32_t i = 0; i < block.lines; ++i)
      kvr::CopyReorderedPixelsWith(kernels, block.raw.data() + size_t{i} * block.rawLineBytes,
                                   block.rawLineBytes, components, block.layout.eightBit,
                                   block.firstPixel, block.pixels,
                                   kvr::ComponentOrder::BlueGreenRed,
                                   block.out.data() + size_t{i} * block.lineSize);
    benchmark::DoNotOptimize(block.out.data());
    benchmark::ClobberMemory();
  }
  SetCounters(state, block);
  // Must follow SetCounters, whose label without the kernel name it replaces.
  state.SetLabel(std::string(kLayoutNames[state.range(0)]) + " " + kernels.name);
}

void BM_MemcpyDeliveredBytes(benchmark::State& state) {
  Block block(static_cast<int>(state.range(0)), static_cast<uint32_t>(state.range(1)));
  // Divides exactly, because lineSize was built as pixels × pixelBytes. Colour8 at 600 dpi then
  // copies 15300 bytes from offset 511 × 3 = 1533 of each raw line, without reordering them.
  const uint32_t pixelBytes = block.lineSize / block.pixels;
  for (auto _ : state) {
    for (uint32_t i = 0; i < block.lines; ++i)
      std::memcpy(block.out.data() + size_t{i} * block.lineSize,
                  block.raw.data() + size_t{i} * block.rawLineBytes + size_t{block.firstPixel} * pixelBytes,
                  block.lineSize);
    benchmark::DoNotOptimize(block.out.data());
    benchmark::ClobberMemory();
  }
  SetCounters(state, block);
}

// The block is not refilled between iterations, so each pass reorders the result of the one
// before. Only the first pass sees the generated bytes.
void BM_ReorderLineInPlace(benchmark::State& state) {
  Block block(static_cast<int>(state.range(0)), static_cast<uint32_t>(state.range(1)));
  for (auto _ : state) {
    for (uint32_t i = 0; i < block.lines; ++i) {
      uint8_t* line = block.raw.data() + size_t{i} * block.rawLineBytes;
      if (block.layout.grey)
        kvr::ReorderGreyLine(line, block.rawLineBytes, 1, block.layout.eightBit);
      else
        kvr::ReorderColourLine(line, block.rawLineBytes, 3, block.layout.eightBit);
    }
    benchmark::DoNotOptimize(block.raw.data());
    benchmark::ClobberMemory();
  }
  // The whole raw line is processed here, with no crop, so raw bytes are counted and SetCounters
  // is not used.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * block.lines * block.rawLineBytes);
  state.SetLabel(kLayoutNames[state.range(0)]);
}

void Layouts(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"layout", "dpi"});
  for (int64_t dpi : {600, 2400})
    for (int64_t layout = 0; layout < 4; ++layout) bench->Args({layout, dpi});
}

// Apply calls this while the benchmarks are registered, before main runs, so
// SupportedReorderKernels must work that early. Taking the count from it registers just the
// kernels this CPU can run.
void LayoutsAndKernels(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"layout", "dpi", "kernel"});
  const auto kernels = static_cast<int64_t>(kvr::SupportedReorderKernels().count);
  for (int64_t dpi : {600, 2400})
    for (int64_t layout = 0; layout < 4; ++layout)
      for (int64_t kernel = 0; kernel < kernels; ++kernel) bench->Args({layout, dpi, kernel});
}

BENCHMARK(BM_DeliverBlock)->Apply(Layouts);
BENCHMARK(BM_DeliverBlockWithKernel)->Apply(LayoutsAndKernels);
BENCHMARK(BM_MemcpyDeliveredBytes)->Apply(Layouts);
BENCHMARK(BM_ReorderLineInPlace)->Apply(Layouts);

}  // namespace
