/*
 * Decides whether a page's layout and size can be read, and reduces a page to one byte per pixel.
 */
#include "PagePlanes.h"

#include <algorithm>

namespace kvrdoc {

bool UsablePage(const PageImage& page) {
  const PageDescription& d = page.description;
  // Rows may be longer than described but not shorter, which keeps later row reads inside the
  // buffer.
  return d.width > 0 && d.height > 0 && d.dpi > 0 && (d.channels == 1 || d.channels == 3) &&
         (d.bitsPerSample == 8 || d.bitsPerSample == 16) && page.rows.size() >= d.ImageBytes();
}

std::vector<uint8_t> DarkestSamples(const PageImage& page) {
  const PageDescription& image = page.description;
  std::vector<uint8_t> plane(size_t{image.width} * image.height);
  const size_t step = image.bitsPerSample / 8;  // the high byte is the last
  for (uint32_t y = 0; y < image.height; ++y) {
    // Starts at the high byte: offset 0 for 8-bit samples, 1 for 16-bit ones, where a colour
    // pixel's bytes 1, 3 and 5 are compared.
    const uint8_t* row = page.Row(y) + (step - 1);
    uint8_t* out = plane.data() + size_t{y} * image.width;
    if (image.channels == 1) {
      for (uint32_t x = 0; x < image.width; ++x) out[x] = row[x * step];
    } else {
      for (uint32_t x = 0; x < image.width; ++x) {
        const uint8_t* p = row + size_t{x} * 3 * step;
        out[x] = std::min({p[0], p[step], p[2 * step]});
      }
    }
  }
  return plane;
}

}  // namespace kvrdoc
