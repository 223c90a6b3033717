// The scalar segment run shared by the portable kernels and the tails of the
// shuffle kernels: one load and one store per sample, the source falling by
// 3 samples per pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kvr {

template <uint32_t kSampleBytes, uint32_t kComponents>
inline void ScalarReorderRun(const uint8_t* const* planes, size_t source, uint32_t count,
                             uint8_t* out) {
  const uint8_t* plane[kComponents];
  for (uint32_t k = 0; k < kComponents; ++k) plane[k] = planes[k];
  for (uint32_t i = 0; i < count; ++i) {
    for (uint32_t k = 0; k < kComponents; ++k) {
      std::memcpy(out, plane[k] + source, kSampleBytes);
      out += kSampleBytes;
    }
    source -= 3u * kSampleBytes;
  }
}

}  // namespace kvr
