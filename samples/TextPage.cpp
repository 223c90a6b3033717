/*
 * Renders lines of text with FreeType into an 8-bit grey page and writes that page as a binary
 * PGM. Drawing also records each word's text with the pixel box of its ink, so the page carries
 * its own ground truth. Functions return 1 on success, or 0 with the reason in the caller's error
 * string.
 */
#include "TextPage.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>

namespace kvrsample {
namespace {

// Frees the face before the library, because FT_Done_FreeType destroys the faces it still owns.
// The null checks let every early return leave after a partial set-up.
struct FaceHolder {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~FaceHolder() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }
};

}  // namespace

int DrawTextPage(const TextLayout& layout, const std::vector<std::string>& lines, TextPage& page,
                 std::string& error) {
  FaceHolder font;
  if (FT_Init_FreeType(&font.library) != 0 ||
      FT_New_Face(font.library, layout.font.c_str(), 0, &font.face) != 0) {
    error = "cannot load the font " + layout.font;
    return 0;
  }
  // A point is 1/72 inch: at 300 dpi, 11 points come to 45.83 and the font is set to 46 pixels.
  // The line pitch below uses the unrounded value.
  const double pixelsPerPoint = layout.dpi / 72.0;
  const auto sizePixels = static_cast<FT_UInt>(std::lround(layout.points * pixelsPerPoint));
  if (FT_Set_Pixel_Sizes(font.face, 0, sizePixels) != 0) {
    error = "cannot size the font";
    return 0;
  }
  // Font errors return before this reset and leave the caller's page untouched; later failures
  // leave it partly drawn.
  page = TextPage{};
  page.width = layout.width;
  page.height = layout.height;
  page.dpi = layout.dpi;
  page.grey.assign(size_t{layout.width} * layout.height, 255);
  // FreeType gives metrics in 64ths of a pixel. Adding the ascent to the margin puts the top of
  // the first line, not its baseline, at the margin.
  const double ascent = font.face->size->metrics.ascender / 64.0;
  const double pitch = layout.points * pixelsPerPoint * layout.lineSpacing;
  double baseline = layout.margin + ascent;
  for (const std::string& line : lines) {
    double penX = layout.margin;
    DrawnWord word;
    bool inWord = false;
    const auto endWord = [&] {
      // A word without any ink has no box and is dropped.
      if (inWord && !word.text.empty()) page.words.push_back(word);
      word = DrawnWord{};
      inWord = false;
    };
    for (size_t i = 0; i < line.size(); ++i) {
      // Each byte is one character code, so multi-byte UTF-8 would not be joined.
      const auto c = static_cast<unsigned char>(line[i]);
      if (c == ' ') {
        endWord();
      }
      if (FT_Load_Char(font.face, c, FT_LOAD_RENDER) != 0) {
        error = "cannot draw a character";
        return 0;
      }
      const FT_GlyphSlot glyph = font.face->glyph;
      const FT_Bitmap& bitmap = glyph->bitmap;
      const long x0 = std::lround(penX) + glyph->bitmap_left;
      // bitmap_top counts upwards from the baseline while rows count downwards: baseline 190 and
      // bitmap_top 33 start at row 157.
      const long y0 = std::lround(baseline) - glyph->bitmap_top;
      if (bitmap.width > 0 && bitmap.rows > 0) {
        // Checked before any pixel of the glyph is written. Lines are not wrapped, and only the
        // page edge limits them, not the right margin.
        if (x0 < 0 || y0 < 0 || x0 + bitmap.width > layout.width ||
            y0 + bitmap.rows > layout.height) {
          error = "the line '" + line + "' does not fit on the page";
          return 0;
        }
        for (unsigned row = 0; row < bitmap.rows; ++row) {
          for (unsigned column = 0; column < bitmap.width; ++column) {
            const uint8_t ink = bitmap.buffer[row * bitmap.pitch + column];
            uint8_t& pixel = page.grey[(y0 + row) * layout.width + x0 + column];
            // Keeps the darker value where glyph boxes overlap: ink 200 on white gives 55.
            pixel = static_cast<uint8_t>(std::min<int>(pixel, 255 - ink));
          }
        }
        if (c != ' ') {
          const auto left = static_cast<uint32_t>(x0);
          const auto top = static_cast<uint32_t>(y0);
          // Right and bottom are exclusive: x0 150 and width 20 give 170.
          const auto right = static_cast<uint32_t>(x0 + bitmap.width);
          const auto bottom = static_cast<uint32_t>(y0 + bitmap.rows);
          if (!inWord) {
            word.left = left;
            word.top = top;
            word.right = right;
            word.bottom = bottom;
            inWord = true;
          } else {
            word.left = std::min(word.left, left);
            word.top = std::min(word.top, top);
            word.right = std::max(word.right, right);
            word.bottom = std::max(word.bottom, bottom);
          }
        }
      }
      if (c != ' ') word.text += static_cast<char>(c);
      penX += glyph->advance.x / 64.0;
    }
    endWord();
    baseline += pitch;
  }
  return 1;
}

int WritePgm(const TextPage& page, const std::string& path, std::string& error) {
  std::ofstream out(path, std::ios::binary);
  out << "P5\n# resolution " << page.dpi << " dpi\n"
      << page.width << " " << page.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(page.grey.data()),
            static_cast<std::streamsize>(page.grey.size()));
  // Closing flushes the buffer, so the check below also catches late write errors, as well as a
  // failed open.
  out.close();
  if (!out) {
    error = "cannot write " + path;
    return 0;
  }
  return 1;
}

std::vector<std::string> SampleLines() {
  return {
      "The quick brown fox jumps over the lazy dog near the river bank.",
      "Every morning the baker opens his shop before the sun rises over",
      "the hills, and the smell of fresh bread fills the quiet street.",
      "Children walk past on their way to school, carrying books and",
      "small boxes of lunch, while their parents hurry towards the station.",
      "A letter arrived yesterday from an old friend who lives abroad.",
      "She wrote about her garden, the weather, and a long journey by",
      "train through mountains covered with snow and dark green forests.",
      "Please keep this document with your other important papers, so",
      "that you can find it again when you need it in a few years.",
  };
}

}  // namespace kvrsample
