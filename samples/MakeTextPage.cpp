// Draws the sample document with text: the first paragraphs of SampleLines
// on an A5 page (148 x 210 mm) at 300 dpi, a grey PGM that the virtual
// scanner reads (kvrscan --simulate=text-page.pnm --ocr -o doc.pdf).
// Usage: kvrscan_make_text_page OUTPUT.pnm
#include <cstdio>
#include <string>

#include "TextPage.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.pnm\n", argv[0]);
    return 2;
  }
  kvrsample::TextLayout layout;
  layout.width = 1748;  // 148 mm at 300 dpi
  layout.height = 2480;  // 210 mm
  layout.margin = 150;
  layout.points = 11.0;
  kvrsample::TextPage page;
  std::string error;
  if (!kvrsample::DrawTextPage(layout, kvrsample::SampleLines(), page, error) ||
      !kvrsample::WritePgm(page, argv[1], error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
