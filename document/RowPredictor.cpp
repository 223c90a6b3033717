#include "RowPredictor.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace kvrdoc {
namespace {

// PNG's filter types, in the order they are tried: on a tie the earlier wins.
enum Filter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3 };
constexpr size_t kFilters = 4;

// log2(1 + i / 256) in units of 1/65536, for the cost below. Integers, so
// that the filter chosen for a row (and so the page's bytes) is the same
// wherever the library runs.
const std::array<uint32_t, 256>& Log2Fractions() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (size_t i = 0; i < t.size(); ++i) {
      t[i] = static_cast<uint32_t>(std::lround(std::log2(1.0 + i / 256.0) * 65536.0));
    }
    return t;
  }();
  return table;
}

// log2(count) in units of 1/65536 (count >= 1), to 8 bits of mantissa.
uint64_t Log2Fixed(uint32_t count) {
  const int top = std::bit_width(count) - 1;
  const uint32_t fraction = top >= 8 ? (count >> (top - 8)) & 0xFF : (count << (8 - top)) & 0xFF;
  return (uint64_t(top) << 16) + Log2Fractions()[fraction];
}

// The sum over byte values of count * log2(count) for the bytes of a coded
// row: the larger, the smaller the row's entropy (n log n minus this is n
// times the entropy, n being the same for every filter).
uint64_t Concentration(const uint8_t* bytes, size_t length) {
  // Four histograms, so that repeated bytes do not wait on each other.
  uint32_t counts[4][256] = {};
  size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    ++counts[0][bytes[i]];
    ++counts[1][bytes[i + 1]];
    ++counts[2][bytes[i + 2]];
    ++counts[3][bytes[i + 3]];
  }
  for (; i < length; ++i) ++counts[0][bytes[i]];
  uint64_t sum = 0;
  for (size_t value = 0; value < 256; ++value) {
    const uint32_t count = counts[0][value] + counts[1][value] + counts[2][value] + counts[3][value];
    if (count != 0) sum += count * Log2Fixed(count);
  }
  return sum;
}

}  // namespace

void RowPredictor::Start(size_t rowBytes, size_t pixelBytes) {
  rowBytes_ = rowBytes;
  pixelBytes_ = pixelBytes < rowBytes ? pixelBytes : rowBytes;
  above_.assign(rowBytes, 0);
  candidates_.assign((rowBytes + 1) * kFilters, 0);
  Log2Fractions();
}

const uint8_t* RowPredictor::Code(const uint8_t* row) {
  const size_t n = rowBytes_;
  const size_t p = pixelBytes_;
  const uint8_t* up = above_.data();
  uint8_t* coded[kFilters];
  for (size_t f = 0; f < kFilters; ++f) {
    coded[f] = candidates_.data() + f * (n + 1);
    coded[f][0] = static_cast<uint8_t>(f);
    ++coded[f];
  }
  std::memcpy(coded[kNone], row, n);
  for (size_t i = 0; i < p; ++i) {
    coded[kSub][i] = row[i];
    coded[kAverage][i] = static_cast<uint8_t>(row[i] - (up[i] >> 1));
  }
  for (size_t i = p; i < n; ++i) {
    coded[kSub][i] = static_cast<uint8_t>(row[i] - row[i - p]);
    coded[kAverage][i] = static_cast<uint8_t>(row[i] - ((row[i - p] + up[i]) >> 1));
  }
  for (size_t i = 0; i < n; ++i) coded[kUp][i] = static_cast<uint8_t>(row[i] - up[i]);

  size_t best = kNone;
  uint64_t bestConcentration = 0;
  for (size_t f = 0; f < kFilters; ++f) {
    const uint64_t concentration = Concentration(coded[f], n);
    if (f == kNone || concentration > bestConcentration) {
      best = f;
      bestConcentration = concentration;
    }
  }
  std::memcpy(above_.data(), row, n);
  return coded[best] - 1;
}

}  // namespace kvrdoc
