// What the page operations read of a page: the darkest of each pixel's
// samples (a coloured item stands out from the white lid in its darkest
// channel), and whether a page is one they can read.
#pragma once

#include <cstdint>
#include <vector>

#include "Page.h"

namespace kvrdoc {

// Whether `page` holds what its description says, in a layout the page
// operations read (grey or R, G, B; 8 or 16 bits; a resolution).
bool UsablePage(const PageImage& page);

// The darkest sample of pixel (x, y), 8 bits (the high byte of 16-bit samples).
inline uint8_t DarkestAt(const PageImage& page, uint32_t x, uint32_t y) {
  const PageDescription& d = page.description;
  const size_t step = d.bitsPerSample / 8;
  const uint8_t* p = page.Row(y) + size_t{x} * d.channels * step + (step - 1);
  if (d.channels == 1) return p[0];
  const uint8_t a = p[0], b = p[step], c = p[2 * step];
  return a < b ? (a < c ? a : c) : (b < c ? b : c);
}

// The darkest sample of each pixel, 8 bits (the high byte of 16-bit samples),
// one byte per pixel, rows without padding.
std::vector<uint8_t> DarkestSamples(const PageImage& page);

}  // namespace kvrdoc
