// Images as the page operations see them: a view of rows as the library
// delivers them (R, G, B or grey samples, 8 bits, or 16 bits low byte first)
// and an image that owns its samples in the same layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvrdoc {

struct ImageView {
  const uint8_t* samples = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 3;       // 3 (R, G, B) or 1 (grey)
  uint32_t bitsPerSample = 8;  // 8 or 16
  size_t rowBytes = 0;
  double dpi = 300;

  size_t PixelBytes() const { return size_t{channels} * (bitsPerSample / 8); }
  const uint8_t* Row(uint32_t y) const { return samples + rowBytes * y; }
  bool Valid() const {
    return samples != nullptr && width > 0 && height > 0 && (channels == 1 || channels == 3) &&
           (bitsPerSample == 8 || bitsPerSample == 16) && rowBytes >= size_t{width} * PixelBytes();
  }
};

struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 3;
  uint32_t bitsPerSample = 8;
  double dpi = 300;
  std::vector<uint8_t> samples;  // rows without padding

  size_t RowBytes() const { return size_t{width} * channels * (bitsPerSample / 8); }
  uint8_t* Row(uint32_t y) { return samples.data() + RowBytes() * y; }
  ImageView View() const {
    return ImageView{samples.data(), width, height, channels, bitsPerSample, RowBytes(), dpi};
  }
};

}  // namespace kvrdoc
