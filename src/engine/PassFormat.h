// The raw lines a programmed pass sends: what line acquisition reads, the
// writer caches and delivery reorders.
#pragma once

#include <cstdint>

namespace kvr {

struct PassFormat {
  uint32_t lineBytes = 0;    // bytes of one raw line as the pass sends it
  uint32_t planes = 0;       // 1 (grey) or 3 (colour)
  uint32_t sampleBytes = 0;  // 1 or 2
  bool operator==(const PassFormat&) const = default;
};

}  // namespace kvr
