// Shared pieces of the fuzz targets: a byte reader over the fuzzer's input,
// an instant clock, and a fresh library with a virtual scanner attached.
#pragma once

#include <VirtualScanner.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kvrfuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return position_ >= size_; }
  uint8_t Byte() { return Empty() ? 0 : data_[position_++]; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  int32_t Int() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
    return static_cast<int32_t>(v);
  }
  template <typename T, size_t N>
  T Pick(const T (&choices)[N]) {
    return choices[Byte() % N];
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// Options of a virtual scanner the library recognises: noise off, a small
// log without image reads.
kvrsim::Options FuzzScannerOptions();

// Resets the library, installs a clock on which every time limit passes at
// once, and attaches a new virtual scanner with `options`.
std::shared_ptr<kvrsim::VirtualScanner> FreshLibrary(
    const kvrsim::Options& options = FuzzScannerOptions());

}  // namespace kvrfuzz
