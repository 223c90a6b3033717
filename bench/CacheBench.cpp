// PutBlock/TakeBlock of 1 MiB blocks through the cache file beside plain
// fwrite/fread of the same blocks at the same offsets. Target: the cache at
// most 1.5x the plain file I/O.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cache/DataCache.h"
#include "platform/PrivateFile.h"
#include "platform/TempDirectory.h"

namespace {

constexpr uint32_t kBlockBytes = 1048576;

std::vector<uint8_t> Pattern() {
  std::vector<uint8_t> block(kBlockBytes);
  for (uint32_t i = 0; i < kBlockBytes; ++i) block[i] = static_cast<uint8_t>(i * 31 + 7);
  return block;
}

// Puts `backlog` blocks, then takes them all: the writer running ahead of
// the reader by that many blocks.
void BM_CachePutTake(benchmark::State& state) {
  const auto backlog = static_cast<uint32_t>(state.range(0));
  const auto block = Pattern();
  std::vector<uint8_t> out(kBlockBytes);
  kvr::DataCache cache;
  if (!kvr::CreateCache(cache, kBlockBytes, "kvrscan-bench-cache.tmp")) {
    state.SkipWithError("cache file not created");
    return;
  }
  for (auto _ : state) {
    for (uint32_t i = 0; i < backlog; ++i) kvr::PutBlock(cache, block.data(), kBlockBytes);
    for (uint32_t i = 0; i < backlog; ++i) kvr::TakeBlock(cache, out.data(), kBlockBytes);
    benchmark::DoNotOptimize(out.data());
  }
  kvr::DestroyCache(cache);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * backlog * 2 * kBlockBytes);
}

// The same blocks written and read back with plain stdio at slot offsets.
void BM_PlainFileWriteRead(benchmark::State& state) {
  const auto backlog = static_cast<uint32_t>(state.range(0));
  const auto block = Pattern();
  std::vector<uint8_t> out(kBlockBytes);
  char directory[260];
  if (kvr::platform::GetTempDirectory(directory, sizeof directory) == 0) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string path = std::string(directory) + "kvrscan-bench-plain.tmp";
  std::FILE* file = std::fopen(path.c_str(), "w+b");
  if (file == nullptr) {
    state.SkipWithError("plain file not created");
    return;
  }
  for (auto _ : state) {
    for (uint32_t i = 0; i < backlog; ++i) {
      kvr::platform::SeekFile(file, uint64_t{i} * kBlockBytes);
      std::fwrite(block.data(), 1, kBlockBytes, file);
    }
    for (uint32_t i = 0; i < backlog; ++i) {
      kvr::platform::SeekFile(file, uint64_t{i} * kBlockBytes);
      benchmark::DoNotOptimize(std::fread(out.data(), 1, kBlockBytes, file));
    }
    benchmark::DoNotOptimize(out.data());
  }
  std::fclose(file);
  std::remove(path.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * backlog * 2 * kBlockBytes);
}

BENCHMARK(BM_CachePutTake)->ArgName("backlog")->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(BM_PlainFileWriteRead)->ArgName("backlog")->Arg(1)->Arg(8)->Arg(64);

}  // namespace
