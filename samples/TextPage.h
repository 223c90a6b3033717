// Pages of printed text drawn from a TrueType font (DejaVu of
// fonts-dejavu-core) into 8-bit grey pixels, with the box of every word
// drawn: the sample document with text, and the pages the OCR tests scan
// with the virtual scanner and compare with what comes back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvrsample {

// The font the pages are drawn in unless another is given.
constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct DrawnWord {
  std::string text;
  // The word's ink in pixels, origin top left; right and bottom one past.
  uint32_t left = 0;
  uint32_t top = 0;
  uint32_t right = 0;
  uint32_t bottom = 0;
};

struct TextPage {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t dpi = 300;
  std::vector<uint8_t> grey;  // width × height, 255 white
  std::vector<DrawnWord> words;
};

struct TextLayout {
  uint32_t width = 0;          // page size in pixels
  uint32_t height = 0;
  uint32_t dpi = 300;
  double points = 12.0;        // type size
  double lineSpacing = 1.5;    // baselines this many type sizes apart
  uint32_t margin = 0;         // pixels from the left and top edges
  std::string font = kDejaVuSans;
};

// Draws `lines` (words separated by single spaces) from the top left.
// 0 with a reason when the font cannot be loaded or a line does not fit.
int DrawTextPage(const TextLayout& layout, const std::vector<std::string>& lines, TextPage& page,
                 std::string& error);

// Writes the page as a binary PGM (P5) with its resolution in a comment.
int WritePgm(const TextPage& page, const std::string& path, std::string& error);

// A few paragraphs of ordinary English prose, one line per entry, short
// enough for a line of about 16 cm at 12 points.
std::vector<std::string> SampleLines();

}  // namespace kvrsample
