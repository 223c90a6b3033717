// Delivery of one cache block as ReadScanData does it (the block read back
// from the cache file, reordered, cropped to an A4-wide window and laid out
// in the caller's buffer with the exchanged colour order), beside reading
// the same raw bytes from a file in the page cache plus one memcpy of the
// delivered bytes. Target: delivery at most 1.5x the read + memcpy. Both
// files are rewritten (untimed) before every iteration, as the writer
// thread does, so both reads find the block in the page cache.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "api/Library.h"
#include "api/ScanRequest.h"
#include "cache/DataCache.h"
#include "cache/Delivery.h"
#include "cache/ScanSession.h"
#include "engine/ScanPlan.h"
#include "platform/PrivateFile.h"
#include "platform/TempDirectory.h"

namespace {

struct ModeOfLayout {
  int32_t mode;  // SetParameter mode
  const char* name;
};
constexpr ModeOfLayout kModes[] = {{0, "colour8"}, {3, "colour16"}, {1, "grey8"}, {4, "grey16"}};

// The A4 width (210 mm) at the resolution, in pixels.
int32_t A4Pixels(int64_t dpi) { return static_cast<int32_t>(210.0 * dpi / 25.4 + 0.5); }

// One block's worth of raw lines (random bytes) for a mode and resolution.
struct BlockData {
  uint32_t rawLineBytes = 0;
  uint32_t lines = 0;
  uint32_t deliveredLineBytes = 0;
  uint32_t blockBytes = 0;  // a cache slot
  std::vector<uint8_t> raw;
  std::vector<uint8_t> out;
};

bool MakeBlock(benchmark::State& state, BlockData* block) {
  const ModeOfLayout& mode = kModes[state.range(0)];
  const auto dpi = static_cast<uint32_t>(state.range(1));
  const int32_t a4Lines = static_cast<int32_t>(297.0 * dpi / 25.4 + 0.5);
  if (!kvr::SetParameter(mode.mode, dpi, 0, 0, A4Pixels(dpi), a4Lines, 16)) {
    state.SkipWithError("settings refused");
    return false;
  }
  kvr::ScanPlan plan;
  if (!kvr::PlanScan(kvr::TheLibrary().request, kvr::DefaultModelProfile(), &plan)) {
    state.SkipWithError("no plan for the settings");
    return false;
  }
  block->rawLineBytes = plan.imagePass.lineBytes;
  block->lines = plan.cache.linesPerBlock;
  block->deliveredLineBytes = plan.window.lineBytes;
  block->blockBytes = plan.cache.blockBytes;
  block->raw.resize(size_t{block->lines} * block->rawLineBytes);
  block->out.resize(size_t{block->lines} * block->deliveredLineBytes);
  std::mt19937 random(7);
  for (auto& b : block->raw) b = static_cast<uint8_t>(random());
  state.SetLabel(mode.name);
  return true;
}

void SetBytes(benchmark::State& state, const BlockData& block) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * block.lines *
                          block.deliveredLineBytes);
  state.counters["raw_bytes"] = static_cast<double>(block.raw.size());
}

void BM_DeliverFromCache(benchmark::State& state) {
  BlockData block;
  if (!MakeBlock(state, &block)) return;
  kvr::ScanPlan plan;
  if (!kvr::PlanScan(kvr::TheLibrary().request, kvr::DefaultModelProfile(), &plan)) {
    state.SkipWithError("no plan for the settings");
    return;
  }
  kvr::ScanSession session(kvr::TheLibrary().device, plan, nullptr);
  if (!kvr::CreateCache(session.cache, plan.cache.blockBytes, "kvrscan-bench-delivery.tmp")) {
    state.SkipWithError("cache file not created");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    kvr::PutBlock(session.cache, block.raw.data(), static_cast<uint32_t>(block.raw.size()));
    state.ResumeTiming();
    int32_t count = 0;
    if (!kvr::Scanner_ReadScanData(session, block.out.data(), block.lines, &count, 1) ||
        count != static_cast<int32_t>(block.lines)) {
      state.SkipWithError("delivery failed");
      break;
    }
    benchmark::DoNotOptimize(block.out.data());
    benchmark::ClobberMemory();
  }
  kvr::DestroyCache(session.cache);
  SetBytes(state, block);
}

// A host that reads late: the writer has cached kCatchUpBlocks blocks
// (untimed) before the host asks for all of them in one call, so every
// block lies in a slot of its own that delivery has not seen yet. The
// figure per block is comparable with BM_ReadFileThenMemcpy.
constexpr uint32_t kCatchUpBlocks = 16;

void BM_CatchUpFromCache(benchmark::State& state) {
  BlockData block;
  if (!MakeBlock(state, &block)) return;
  kvr::ScanPlan plan;
  if (!kvr::PlanScan(kvr::TheLibrary().request, kvr::DefaultModelProfile(), &plan)) {
    state.SkipWithError("no plan for the settings");
    return;
  }
  std::vector<uint8_t> out(size_t{kCatchUpBlocks} * block.out.size());
  for (auto _ : state) {
    state.PauseTiming();
    kvr::ScanSession session(kvr::TheLibrary().device, plan, nullptr);
    if (!kvr::CreateCache(session.cache, plan.cache.blockBytes, "kvrscan-bench-catchup.tmp")) {
      state.SkipWithError("cache file not created");
      break;
    }
    for (uint32_t i = 0; i < kCatchUpBlocks; ++i)
      kvr::PutBlock(session.cache, block.raw.data(), static_cast<uint32_t>(block.raw.size()));
    state.ResumeTiming();
    int32_t count = 0;
    const uint32_t lines = kCatchUpBlocks * block.lines;
    const int delivered = kvr::Scanner_ReadScanData(session, out.data(), lines, &count, 1);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    state.PauseTiming();
    kvr::DestroyCache(session.cache);
    state.ResumeTiming();
    if (!delivered || count != static_cast<int32_t>(lines)) {
      state.SkipWithError("delivery failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCatchUpBlocks *
                          block.lines * block.deliveredLineBytes);
}

// The same raw bytes read back with one read from a page-cached file into a
// block buffer, then one memcpy of the delivered bytes into the caller's.
void BM_ReadFileThenMemcpy(benchmark::State& state) {
  BlockData block;
  if (!MakeBlock(state, &block)) return;
  char directory[260];
  if (kvr::platform::GetTempDirectory(directory, sizeof directory) == 0) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string path = std::string(directory) + "kvrscan-bench-readback.tmp";
  std::FILE* file = std::fopen(path.c_str(), "w+b");
  if (file == nullptr) {
    state.SkipWithError("file not created");
    return;
  }
  std::setvbuf(file, nullptr, _IONBF, 0);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[size_t{block.lines} * block.rawLineBytes]);
  const size_t deliveredBytes = block.out.size();
  for (auto _ : state) {
    state.PauseTiming();
    kvr::platform::SeekFile(file, 0);
    std::fwrite(block.raw.data(), 1, block.raw.size(), file);
    state.ResumeTiming();
    kvr::platform::SeekFile(file, 0);
    if (std::fread(buffer.get(), 1, block.raw.size(), file) != block.raw.size()) {
      state.SkipWithError("read failed");
      break;
    }
    std::memcpy(block.out.data(), buffer.get(), deliveredBytes);
    benchmark::DoNotOptimize(block.out.data());
    benchmark::ClobberMemory();
  }
  std::fclose(file);
  std::remove(path.c_str());
  SetBytes(state, block);
}

// The baseline of the late reader: kCatchUpBlocks blocks written to a file
// (untimed), then each read back with one read and its delivered bytes
// copied into the caller's buffer, as much data as BM_CatchUpFromCache moves.
void BM_CatchUpReadFileThenMemcpy(benchmark::State& state) {
  BlockData block;
  if (!MakeBlock(state, &block)) return;
  char directory[260];
  if (kvr::platform::GetTempDirectory(directory, sizeof directory) == 0) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string path = std::string(directory) + "kvrscan-bench-catchup-readback.tmp";
  std::FILE* file = std::fopen(path.c_str(), "w+b");
  if (file == nullptr) {
    state.SkipWithError("file not created");
    return;
  }
  std::setvbuf(file, nullptr, _IONBF, 0);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[block.blockBytes]);
  const size_t deliveredBytes = block.out.size();
  std::vector<uint8_t> out(size_t{kCatchUpBlocks} * deliveredBytes);
  for (auto _ : state) {
    state.PauseTiming();
    kvr::platform::SeekFile(file, 0);
    for (uint32_t i = 0; i < kCatchUpBlocks; ++i) {
      kvr::platform::SeekFile(file, uint64_t{i} * block.blockBytes);
      std::fwrite(block.raw.data(), 1, block.raw.size(), file);
    }
    state.ResumeTiming();
    for (uint32_t i = 0; i < kCatchUpBlocks; ++i) {
      kvr::platform::SeekFile(file, uint64_t{i} * block.blockBytes);
      if (std::fread(buffer.get(), 1, block.raw.size(), file) != block.raw.size()) {
        state.SkipWithError("read failed");
        break;
      }
      std::memcpy(out.data() + i * deliveredBytes, buffer.get(), deliveredBytes);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  std::fclose(file);
  std::remove(path.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCatchUpBlocks *
                          block.lines * block.deliveredLineBytes);
}

void ModesAndResolutions(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"layout", "dpi"});
  for (int64_t dpi : {300, 600, 2400})
    for (int64_t layout = 0; layout < 4; ++layout) bench->Args({layout, dpi});
}

BENCHMARK(BM_DeliverFromCache)->Apply(ModesAndResolutions);
BENCHMARK(BM_CatchUpFromCache)->Apply(ModesAndResolutions);
BENCHMARK(BM_ReadFileThenMemcpy)->Apply(ModesAndResolutions);
BENCHMARK(BM_CatchUpReadFileThenMemcpy)->Apply(ModesAndResolutions);

}  // namespace
