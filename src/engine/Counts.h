// Times and speeds turned into controller counts.
#pragma once

#include <cstdint>
#include <limits>

namespace kvr {

// Cuts toward zero like a cast, but pins values a u32 cannot hold (NaN,
// negative, too large, the infinite period of a zero speed) so that a
// nonsense input cannot make the conversion undefined.
inline uint32_t TruncToU32(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(value);
}

}  // namespace kvr
