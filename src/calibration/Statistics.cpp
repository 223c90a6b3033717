#include "calibration/Statistics.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "datapath/LineReorder.h"

namespace kvr {

namespace {

// Positions handled together: the capture is read in runs of this many
// samples per line, and the selection below works on all of them at once.
constexpr uint32_t kBlockPositions = 128;

// Colour outputs 0, 1, 2 (red, green, blue) come from raw planes 1, 2, 0.
constexpr const uint32_t* kColourPlaneOfOutput = kPlaneOfComponent;

uint16_t LoadSample(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

// Copies `count` little-endian samples to host-order words.
void LoadSamples(const uint8_t* bytes, uint32_t count, uint16_t* words) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(words, bytes, size_t{count} * 2);
  } else {
    for (uint32_t i = 0; i < count; ++i) words[i] = LoadSample(bytes + 2 * i);
  }
}

// One plane of a capture: where its samples start and how far apart lines are.
struct PlaneView {
  const uint8_t* first;  // sample 0 of line 0
  size_t lineBytes;
  uint32_t lines;
  uint32_t positions;
};

void PlaneMeans(const PlaneView& plane, uint16_t* out) {
  uint32_t sums[kBlockPositions];
  uint16_t row[kBlockPositions];
  for (uint32_t begin = 0; begin < plane.positions; begin += kBlockPositions) {
    const uint32_t count = std::min(kBlockPositions, plane.positions - begin);
    std::fill_n(sums, count, 0u);
    for (uint32_t line = 0; line < plane.lines; ++line) {
      LoadSamples(plane.first + line * plane.lineBytes + 2 * size_t{begin}, count, row);
      for (uint32_t k = 0; k < count; ++k) sums[k] += row[k];
    }
    for (uint32_t k = 0; k < count; ++k) out[begin + k] = static_cast<uint16_t>(sums[k] / plane.lines);
  }
}

// Trimmed means of one block of positions, all at once. The sum of the sorted
// values s .. e − 1 (e = s + a) needs only the two order statistics t_s and
// t_e: it is the sum of the values in [t_s, t_e), less the copies of t_s
// ranked below s, plus the copies of t_e ranked below e. Each order statistic
// is found bit by bit from the top: t_k is the largest value with fewer than
// k + 1 values below it. Every step is a count over the block's rows that the
// compiler turns into vector code, so the cost does not depend on the data.
//
// rows: `lines` rows of kBlockPositions samples (unused positions zero).
void TrimmedBlock(const uint16_t* rows, uint32_t lines, uint32_t window, uint16_t* out,
                  uint32_t count) {
  constexpr uint32_t B = kBlockPositions;
  const uint32_t s = TrimmedWindowStart(lines, window);
  const uint32_t e = s + window;

  // Only the bits below the highest one that differs between the smallest and
  // largest value of any position need searching.
  uint16_t low[B];
  uint16_t high[B];
  std::fill_n(low, B, uint16_t{0xFFFF});
  std::fill_n(high, B, uint16_t{0});
  for (uint32_t line = 0; line < lines; ++line) {
    const uint16_t* row = rows + size_t{line} * B;
    for (uint32_t k = 0; k < B; ++k) {
      low[k] = std::min(low[k], row[k]);
      high[k] = std::max(high[k], row[k]);
    }
  }
  uint16_t differing = 0;
  for (uint32_t k = 0; k < count; ++k) differing |= static_cast<uint16_t>(low[k] ^ high[k]);
  const int topBit = differing == 0 ? -1 : 15 - std::countl_zero(differing);
  const uint16_t commonMask = topBit >= 15 ? 0 : static_cast<uint16_t>(0xFFFFu << (topBit + 1));

  uint16_t startValue[B];  // t_s
  uint16_t endValue[B];    // t_e (all values when e = n: larger than every value's prefix)
  for (uint32_t k = 0; k < B; ++k) startValue[k] = endValue[k] = low[k] & commonMask;
  for (int bit = topBit; bit >= 0; --bit) {
    const uint16_t step = static_cast<uint16_t>(1u << bit);
    uint16_t startProbe[B];
    uint16_t endProbe[B];
    uint16_t belowStart[B];
    uint16_t belowEnd[B];
    for (uint32_t k = 0; k < B; ++k) {
      startProbe[k] = startValue[k] | step;
      endProbe[k] = endValue[k] | step;
      belowStart[k] = 0;
      belowEnd[k] = 0;
    }
    for (uint32_t line = 0; line < lines; ++line) {
      const uint16_t* row = rows + size_t{line} * B;
      for (uint32_t k = 0; k < B; ++k) {
        belowStart[k] = static_cast<uint16_t>(belowStart[k] + (row[k] < startProbe[k]));
        belowEnd[k] = static_cast<uint16_t>(belowEnd[k] + (row[k] < endProbe[k]));
      }
    }
    for (uint32_t k = 0; k < B; ++k) {
      startValue[k] = belowStart[k] <= s ? startProbe[k] : startValue[k];
      endValue[k] = belowEnd[k] <= e ? endProbe[k] : endValue[k];
    }
  }

  uint32_t between[B];  // sum of the values in [t_s, t_e)
  uint16_t belowStart[B];
  uint16_t belowEnd[B];
  for (uint32_t k = 0; k < B; ++k) {
    between[k] = 0;
    belowStart[k] = 0;
    belowEnd[k] = 0;
  }
  for (uint32_t line = 0; line < lines; ++line) {
    const uint16_t* row = rows + size_t{line} * B;
    for (uint32_t k = 0; k < B; ++k) {
      const uint16_t v = row[k];
      const bool inside = v >= startValue[k] && v < endValue[k];
      between[k] += inside ? v : 0u;
      belowStart[k] = static_cast<uint16_t>(belowStart[k] + (v < startValue[k]));
      belowEnd[k] = static_cast<uint16_t>(belowEnd[k] + (v < endValue[k]));
    }
  }
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t sum = between[k] - (s - belowStart[k]) * uint32_t{startValue[k]} +
                         (e - belowEnd[k]) * uint32_t{endValue[k]};
    out[k] = static_cast<uint16_t>(sum / window);
  }
}

// The block method counts in 16 bits and sums in 32; captures longer than
// that go through the plain sort per position.
constexpr uint32_t kMaximumBlockLines = 65535;

int PlaneTrimmedMeans(const PlaneView& plane, uint32_t window, std::vector<uint16_t>& work,
                      uint16_t* out) {
  if (plane.lines > kMaximumBlockLines) {
    for (uint32_t i = 0; i < plane.positions; ++i) {
      for (uint32_t line = 0; line < plane.lines; ++line)
        work[line] = LoadSample(plane.first + line * plane.lineBytes + 2 * size_t{i});
      out[i] = TrimmedMeanBySort(work.data(), plane.lines, window);
    }
    return 1;
  }
  for (uint32_t begin = 0; begin < plane.positions; begin += kBlockPositions) {
    const uint32_t count = std::min(kBlockPositions, plane.positions - begin);
    for (uint32_t line = 0; line < plane.lines; ++line) {
      uint16_t* row = work.data() + size_t{line} * kBlockPositions;
      LoadSamples(plane.first + line * plane.lineBytes + 2 * size_t{begin}, count, row);
      std::fill(row + count, row + kBlockPositions, uint16_t{0});
    }
    TrimmedBlock(work.data(), plane.lines, window, out + begin, count);
  }
  return 1;
}

// Work room for PlaneTrimmedMeans; false when it cannot be had.
bool TakeTrimmedWork(uint32_t lines, std::vector<uint16_t>& work) {
  const size_t words = lines > kMaximumBlockLines ? lines : size_t{lines} * kBlockPositions;
  try {
    work.assign(words, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

PlaneView ColourPlane(const uint8_t* capture, uint32_t lines, uint32_t rawPixels, uint32_t plane) {
  return {capture + size_t{plane} * 2 * rawPixels, size_t{rawPixels} * 6, lines, rawPixels};
}

PlaneView GreyPlane(const uint8_t* capture, uint32_t lines, uint32_t rawPixels) {
  return {capture, size_t{rawPixels} * 2, lines, rawPixels};
}

bool ValidColourOutputs(uint16_t* const out[3]) {
  return out != nullptr && out[0] != nullptr && out[1] != nullptr && out[2] != nullptr;
}

}  // namespace

uint16_t TrimmedMeanBySort(uint16_t* values, uint32_t lines, uint32_t window) {
  std::sort(values, values + lines);
  const uint32_t s = TrimmedWindowStart(lines, window);
  uint64_t sum = 0;
  for (uint32_t k = s; k < s + window; ++k) sum += values[k];
  return static_cast<uint16_t>(sum / window);
}

int ColumnMeansColour(const uint8_t* capture, uint32_t lines, uint32_t rawPixels,
                      uint16_t* out[3]) {
  if (capture == nullptr || lines == 0 || !ValidColourOutputs(out)) return 0;
  for (uint32_t c = 0; c < 3; ++c)
    PlaneMeans(ColourPlane(capture, lines, rawPixels, kColourPlaneOfOutput[c]), out[c]);
  return 1;
}

int ColumnMeansGrey(const uint8_t* capture, uint32_t lines, uint32_t rawPixels, uint16_t* out) {
  if (capture == nullptr || lines == 0 || out == nullptr) return 0;
  PlaneMeans(GreyPlane(capture, lines, rawPixels), out);
  return 1;
}

int TrimmedColumnMeansColour(const uint8_t* capture, uint32_t lines, uint32_t rawPixels,
                             uint32_t window, uint16_t* out[3]) {
  if (capture == nullptr || window == 0 || window > lines || !ValidColourOutputs(out)) return 0;
  std::vector<uint16_t> work;
  if (!TakeTrimmedWork(lines, work)) return 0;
  for (uint32_t c = 0; c < 3; ++c)
    PlaneTrimmedMeans(ColourPlane(capture, lines, rawPixels, kColourPlaneOfOutput[c]), window,
                      work, out[c]);
  return 1;
}

int TrimmedColumnMeansGrey(const uint8_t* capture, uint32_t lines, uint32_t rawPixels,
                           uint32_t window, uint16_t* out) {
  if (capture == nullptr || window == 0 || window > lines || out == nullptr) return 0;
  std::vector<uint16_t> work;
  if (!TakeTrimmedWork(lines, work)) return 0;
  return PlaneTrimmedMeans(GreyPlane(capture, lines, rawPixels), window, work, out);
}

}  // namespace kvr
