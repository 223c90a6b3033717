// Byte-shuffle kernels for x86-64: SSSE3 (pshufb, 16 output bytes per step)
// and AVX2 (two such steps side by side in one 32-byte vector). Each 16-byte
// chunk of output is the OR of up to three shuffled 16-byte loads of the
// source; which bytes come from where is worked out at compile time from the
// reorder rule. Only functions marked with their target use the wider
// instructions, and they run only when the CPU reports them.
#include "datapath/ReorderKernels.h"

#include <immintrin.h>

#include "datapath/ReorderScalarRun.h"

namespace kvr {
namespace {

constexpr uint32_t kChunkBytes = 16;
constexpr uint32_t kPiecesPerChunk = 3;
constexpr uint8_t kZeroLane = 0x80;  // pshufb writes 0 for a mask byte with the top bit set

// One shuffled load: 16 bytes from `offset` in the window of `component`'s
// plane, byte j of the chunk taken from byte mask[j] of the load.
struct Piece {
  uint8_t component = 0;
  uint8_t offset = 0;
  uint8_t mask[kChunkBytes] = {};
};

struct Chunk {
  Piece pieces[kPiecesPerChunk];
};

// A block: kPixels output pixels (16 / sample bytes), kComponents chunks of
// output. The window of a block starts at the sample of its last pixel, so
// pixel i's sample lies at 3 × (kPixels - 1 - i) samples into the window.
template <uint32_t kSampleBytes, uint32_t kComponents>
struct BlockPlan {
  static constexpr uint32_t kPixels = kChunkBytes / kSampleBytes;
  static constexpr uint32_t kWindowBytes = (3 * (kPixels - 1) + 1) * kSampleBytes;
  // Bytes between the windows of consecutive blocks.
  static constexpr uint32_t kStepBytes = 3 * kPixels * kSampleBytes;
  // From the sample of the block's first pixel back to the window start.
  static constexpr uint32_t kBackBytes = 3 * (kPixels - 1) * kSampleBytes;
  Chunk chunks[kComponents];
  bool fits = true;  // false: some chunk needs more than kPiecesPerChunk loads
};

template <uint32_t kSampleBytes, uint32_t kComponents>
constexpr BlockPlan<kSampleBytes, kComponents> MakeBlockPlan() {
  using Plan = BlockPlan<kSampleBytes, kComponents>;
  Plan plan{};
  for (uint32_t c = 0; c < kComponents; ++c) {
    // Window offset of every byte of this chunk, and its component.
    uint32_t offset[kChunkBytes] = {};
    uint32_t component[kChunkBytes] = {};
    bool covered[kChunkBytes] = {};
    for (uint32_t j = 0; j < kChunkBytes; ++j) {
      const uint32_t outByte = c * kChunkBytes + j;
      const uint32_t pixel = outByte / (kComponents * kSampleBytes);
      component[j] = outByte / kSampleBytes % kComponents;
      offset[j] = 3 * (Plan::kPixels - 1 - pixel) * kSampleBytes + outByte % kSampleBytes;
    }
    uint32_t pieces = 0;
    for (;;) {
      // The lowest uncovered byte starts the next load, kept inside the window.
      uint32_t first = kChunkBytes;
      for (uint32_t j = 0; j < kChunkBytes; ++j)
        if (!covered[j] && (first == kChunkBytes || offset[j] < offset[first])) first = j;
      if (first == kChunkBytes) break;
      if (pieces == kPiecesPerChunk) {
        plan.fits = false;
        return plan;
      }
      Piece& piece = plan.chunks[c].pieces[pieces++];
      const uint32_t start = offset[first] < Plan::kWindowBytes - kChunkBytes
                                 ? offset[first]
                                 : Plan::kWindowBytes - kChunkBytes;
      piece.component = static_cast<uint8_t>(component[first]);
      piece.offset = static_cast<uint8_t>(start);
      for (uint32_t j = 0; j < kChunkBytes; ++j) {
        const bool inLoad = component[j] == component[first] && offset[j] >= start &&
                            offset[j] < start + kChunkBytes;
        if (!covered[j] && inLoad) {
          piece.mask[j] = static_cast<uint8_t>(offset[j] - start);
          covered[j] = true;
        } else {
          piece.mask[j] = kZeroLane;
        }
      }
    }
    // Unused pieces load the window start and contribute nothing.
    for (; pieces < kPiecesPerChunk; ++pieces)
      for (uint8_t& m : plan.chunks[c].pieces[pieces].mask) m = kZeroLane;
  }
  return plan;
}

template <uint32_t kSampleBytes, uint32_t kComponents>
constexpr BlockPlan<kSampleBytes, kComponents> kPlan = MakeBlockPlan<kSampleBytes, kComponents>();

static_assert(kPlan<1, 1>.fits && kPlan<2, 1>.fits && kPlan<1, 3>.fits && kPlan<2, 3>.fits,
              "every chunk is built from at most three loads");
static_assert(BlockPlan<1, 1>::kWindowBytes >= kChunkBytes &&
                  BlockPlan<2, 1>::kWindowBytes >= kChunkBytes,
              "every load lies inside the window");

template <uint32_t kSampleBytes, uint32_t kComponents>
struct Ssse3Masks {
  __m128i masks[kComponents][kPiecesPerChunk];
};

template <uint32_t kSampleBytes, uint32_t kComponents>
__attribute__((target("ssse3"))) inline Ssse3Masks<kSampleBytes, kComponents> LoadSsse3Masks() {
  constexpr const BlockPlan<kSampleBytes, kComponents>& plan = kPlan<kSampleBytes, kComponents>;
  Ssse3Masks<kSampleBytes, kComponents> m;
  for (uint32_t c = 0; c < kComponents; ++c)
    for (uint32_t p = 0; p < kPiecesPerChunk; ++p)
      m.masks[c][p] =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(plan.chunks[c].pieces[p].mask));
  return m;
}

// One block of kPixels pixels whose first pixel's sample is at `source`;
// the block's last sample, at source - kBackBytes, lies inside the plane.
template <uint32_t kSampleBytes, uint32_t kComponents>
__attribute__((target("ssse3"))) inline void Ssse3Block(
    const uint8_t* const* planes, size_t source, const Ssse3Masks<kSampleBytes, kComponents>& m,
    uint8_t* out) {
  using Plan = BlockPlan<kSampleBytes, kComponents>;
  constexpr const BlockPlan<kSampleBytes, kComponents>& plan = kPlan<kSampleBytes, kComponents>;
  const size_t window = source - Plan::kBackBytes;
  for (uint32_t c = 0; c < kComponents; ++c) {
    __m128i chunk = _mm_setzero_si128();
    for (uint32_t p = 0; p < kPiecesPerChunk; ++p) {
      const Piece& piece = plan.chunks[c].pieces[p];
      const __m128i loaded = _mm_loadu_si128(
          reinterpret_cast<const __m128i*>(planes[piece.component] + window + piece.offset));
      chunk = _mm_or_si128(chunk, _mm_shuffle_epi8(loaded, m.masks[c][p]));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c * kChunkBytes), chunk);
  }
}

// The last pixels of a run of at least one block, fewer than a block: one
// block that ends with the run, rewriting some pixels already written with
// the same bytes.
template <uint32_t kSampleBytes, uint32_t kComponents>
__attribute__((target("ssse3"))) inline void Ssse3LastBlock(
    const uint8_t* const* planes, size_t source, uint32_t count,
    const Ssse3Masks<kSampleBytes, kComponents>& m, uint8_t* out) {
  using Plan = BlockPlan<kSampleBytes, kComponents>;
  if (count == 0) return;
  const uint32_t back = Plan::kPixels - count;
  Ssse3Block<kSampleBytes, kComponents>(planes, source + size_t{back} * 3 * kSampleBytes, m,
                                        out - size_t{back} * kComponents * kSampleBytes);
}

template <uint32_t kSampleBytes, uint32_t kComponents>
__attribute__((target("ssse3"))) void Ssse3Run(const uint8_t* const* planes, size_t source,
                                               uint32_t count, uint8_t* out) {
  using Plan = BlockPlan<kSampleBytes, kComponents>;
  if (count < Plan::kPixels) {
    ScalarReorderRun<kSampleBytes, kComponents>(planes, source, count, out);
    return;
  }
  const Ssse3Masks<kSampleBytes, kComponents> m = LoadSsse3Masks<kSampleBytes, kComponents>();
  for (; count >= Plan::kPixels; count -= Plan::kPixels) {
    Ssse3Block<kSampleBytes, kComponents>(planes, source, m, out);
    out += kComponents * kChunkBytes;
    source -= Plan::kStepBytes;
  }
  Ssse3LastBlock<kSampleBytes, kComponents>(planes, source, count, m, out);
}

// Two blocks at a time: vector v holds chunks 2v and 2v + 1 of the pair, the
// second block's window one step below the first's.
template <uint32_t kSampleBytes, uint32_t kComponents>
__attribute__((target("avx2"))) void Avx2Run(const uint8_t* const* planes, size_t source,
                                             uint32_t count, uint8_t* out) {
  using Plan = BlockPlan<kSampleBytes, kComponents>;
  constexpr const BlockPlan<kSampleBytes, kComponents>& plan = kPlan<kSampleBytes, kComponents>;
  if (count < 2 * Plan::kPixels) {
    Ssse3Run<kSampleBytes, kComponents>(planes, source, count, out);
    return;
  }
  __m256i masks[kComponents][kPiecesPerChunk];
  for (uint32_t v = 0; v < kComponents; ++v)
    for (uint32_t p = 0; p < kPiecesPerChunk; ++p)
      masks[v][p] = _mm256_loadu2_m128i(
          reinterpret_cast<const __m128i*>(plan.chunks[(2 * v + 1) % kComponents].pieces[p].mask),
          reinterpret_cast<const __m128i*>(plan.chunks[(2 * v) % kComponents].pieces[p].mask));
  for (; count >= 2 * Plan::kPixels; count -= 2 * Plan::kPixels) {
    const size_t window = source - Plan::kBackBytes;
    for (uint32_t v = 0; v < kComponents; ++v) {
      const uint32_t low = 2 * v, high = 2 * v + 1;
      const size_t lowWindow = window - (low / kComponents) * Plan::kStepBytes;
      const size_t highWindow = window - (high / kComponents) * Plan::kStepBytes;
      __m256i pair = _mm256_setzero_si256();
      for (uint32_t p = 0; p < kPiecesPerChunk; ++p) {
        const Piece& lowPiece = plan.chunks[low % kComponents].pieces[p];
        const Piece& highPiece = plan.chunks[high % kComponents].pieces[p];
        const __m256i loaded = _mm256_loadu2_m128i(
            reinterpret_cast<const __m128i*>(planes[highPiece.component] + highWindow +
                                             highPiece.offset),
            reinterpret_cast<const __m128i*>(planes[lowPiece.component] + lowWindow +
                                             lowPiece.offset));
        pair = _mm256_or_si256(pair, _mm256_shuffle_epi8(loaded, masks[v][p]));
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * v * kChunkBytes), pair);
    }
    out += 2 * kComponents * kChunkBytes;
    source -= 2 * Plan::kStepBytes;
  }
  // Under two blocks remain, after at least two written.
  const Ssse3Masks<kSampleBytes, kComponents> m = LoadSsse3Masks<kSampleBytes, kComponents>();
  if (count >= Plan::kPixels) {
    Ssse3Block<kSampleBytes, kComponents>(planes, source, m, out);
    out += kComponents * kChunkBytes;
    source -= Plan::kStepBytes;
    count -= Plan::kPixels;
  }
  Ssse3LastBlock<kSampleBytes, kComponents>(planes, source, count, m, out);
}

constexpr ReorderKernels kSsse3 = {"ssse3", Ssse3Run<1, 1>, Ssse3Run<2, 1>, Ssse3Run<1, 3>,
                                   Ssse3Run<2, 3>};
constexpr ReorderKernels kAvx2 = {"avx2", Avx2Run<1, 1>, Avx2Run<2, 1>, Avx2Run<1, 3>,
                                  Avx2Run<2, 3>};

}  // namespace

ReorderKernelList SupportedReorderKernels() {
  __builtin_cpu_init();
  ReorderKernelList list;
  list.kernels[list.count++] = &PortableReorderKernels();
  if (__builtin_cpu_supports("ssse3")) list.kernels[list.count++] = &kSsse3;
  if (__builtin_cpu_supports("avx2")) list.kernels[list.count++] = &kAvx2;
  return list;
}

}  // namespace kvr
