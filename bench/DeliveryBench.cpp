// Delivery of whole cache blocks (reorder + crop + colour order) in the four
// layouts at 600 and 2400 dpi, beside a plain memcpy of the same delivered
// bytes. Target: delivery at most 2x the memcpy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "datapath/LineReorder.h"

namespace {

constexpr uint32_t kBlockBytes = 1048576;

struct Layout {
  bool grey;
  bool eightBit;
};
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
    std::mt19937 random(7);
    for (auto& b : raw) b = static_cast<uint8_t>(random());
  }
};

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
      if (block.layout.grey)
        kvr::CopyReorderedGreyPixels(line, block.rawLineBytes, block.layout.eightBit, block.firstPixel,
                                     block.pixels, out);
      else
        kvr::CopyReorderedColourPixels(line, block.rawLineBytes, block.layout.eightBit,
                                       block.firstPixel, block.pixels,
                                       kvr::ComponentOrder::FirstAndThirdExchanged, out);
    }
    benchmark::DoNotOptimize(block.out.data());
    benchmark::ClobberMemory();
  }
  SetCounters(state, block);
}

void BM_MemcpyDeliveredBytes(benchmark::State& state) {
  Block block(static_cast<int>(state.range(0)), static_cast<uint32_t>(state.range(1)));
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
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * block.lines * block.rawLineBytes);
  state.SetLabel(kLayoutNames[state.range(0)]);
}

void Layouts(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"layout", "dpi"});
  for (int64_t dpi : {600, 2400})
    for (int64_t layout = 0; layout < 4; ++layout) bench->Args({layout, dpi});
}

BENCHMARK(BM_DeliverBlock)->Apply(Layouts);
BENCHMARK(BM_MemcpyDeliveredBytes)->Apply(Layouts);
BENCHMARK(BM_ReorderLineInPlace)->Apply(Layouts);

}  // namespace
