// A page as the scanner library's exports deliver it: `height` rows of
// `width` pixels, each pixel `channels` samples (R, G, B or one grey) of
// `bitsPerSample` bits, 16-bit samples low byte first, scanned at `dpi`.
// PageDescription says what the rows are; PageImage holds a whole page in
// memory for the page operations (OCR, crop, deskew) that need all of it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kvrdoc {

struct PageDescription {
  uint32_t width = 0;          // pixels per row
  uint32_t height = 0;         // rows
  uint32_t channels = 3;       // 3 (R, G, B) or 1 (grey)
  uint32_t bitsPerSample = 8;  // 8 or 16
  uint32_t dpi = 300;          // stored in the file's metadata

  // Bytes of one row as the library delivers it.
  size_t RowBytes() const { return size_t{width} * channels * (bitsPerSample / 8); }
  size_t ImageBytes() const { return RowBytes() * height; }
};

// A whole page: its description and its rows one after another, in the
// delivered layout.
struct PageImage {
  PageDescription description;
  std::vector<uint8_t> rows;

  const uint8_t* Row(uint32_t y) const { return rows.data() + y * description.RowBytes(); }
  uint8_t* Row(uint32_t y) { return rows.data() + y * description.RowBytes(); }
};

// Puts delivered samples (16-bit ones low byte first) into the host's byte
// order, in place: what a front end that hands samples on as numbers (SANE)
// needs. Nothing changes for 8-bit samples or on a little-endian host.
inline void DeliveredToHostOrder(uint8_t* data, size_t length, uint32_t bitsPerSample) {
  if constexpr (std::endian::native == std::endian::big) {
    if (bitsPerSample != 16) return;
    for (size_t i = 0; i + 1 < length; i += 2) std::swap(data[i], data[i + 1]);
  } else {
    (void)data;
    (void)length;
    (void)bitsPerSample;
  }
}

// Reads the 16-bit sample at `bytes` (low byte first, as delivered).
inline uint16_t DeliveredSample16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

}  // namespace kvrdoc
