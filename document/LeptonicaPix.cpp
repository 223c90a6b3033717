/*
 * Shrinks a page to an 8-bit grey Leptonica image in one pass over its rows. For each row of
 * blocks it adds up samples and pixel counts per block column, then writes the rounded averages.
 * Colour pixels count by their lowest channel, and 16-bit samples by their high byte alone.
 */
#include "LeptonicaPix.h"

#include <algorithm>

namespace kvrdoc {

void QuietLeptonica() {
  static const bool quiet = [] {
    setMsgSeverity(L_SEVERITY_NONE);
    return true;
  }();
  (void)quiet;
}

PixPtr ReducedGreyPix(const PageImage& page, uint32_t factor) {
  const uint32_t width = page.description.width, height = page.description.height;
  const uint32_t channels = page.description.channels;
  const size_t step = page.description.bitsPerSample / 8;
  const size_t pixelStep = channels * step;
  factor = std::max<uint32_t>(factor, 1);
  // Rounding up keeps a partial last block: width 10 with factor 4 gives 3 blocks, the last 2
  // pixels wide.
  const uint32_t w = (width + factor - 1) / factor, h = (height + factor - 1) / factor;
  PixPtr pix(pixCreate(static_cast<l_int32>(w), static_cast<l_int32>(h), 8));
  if (!pix) return pix;
  l_uint32* data = pixGetData(pix.get());
  const l_int32 wpl = pixGetWpl(pix.get());
  std::vector<uint32_t> sums(w);
  std::vector<uint32_t> counts(w);
  for (uint32_t by = 0; by < h; ++by) {
    std::fill(sums.begin(), sums.end(), 0);
    std::fill(counts.begin(), counts.end(), 0);
    const uint32_t y1 = std::min(height, (by + 1) * factor);
    for (uint32_t y = by * factor; y < y1; ++y) {
      const uint8_t* p = page.Row(y) + (step - 1);  // the high byte of each sample
      for (uint32_t bx = 0, x = 0; bx < w; ++bx) {
        const uint32_t end = std::min(width, x + factor);
        uint32_t sum = 0;
        if (channels == 3) {
          for (; x < end; ++x, p += pixelStep) sum += std::min({p[0], p[step], p[2 * step]});
        } else {
          for (; x < end; ++x, p += pixelStep) sum += p[0];
        }
        sums[bx] += sum;
        counts[bx] += end - bx * factor;
      }
    }
    l_uint32* line = data + static_cast<size_t>(by) * wpl;
    for (uint32_t bx = 0; bx < w; ++bx) {
      // Adding half the count rounds to nearest: a sum of 7 over 4 pixels gives 9 / 4 = 2.
      SET_DATA_BYTE(line, bx, (sums[bx] + counts[bx] / 2) / counts[bx]);
    }
  }
  return pix;
}

}  // namespace kvrdoc
