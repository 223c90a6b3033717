// The text recognised on a page: each word with its box on the page, and
// the page's plain text, lines and paragraphs as they were read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvrdoc {

struct RecognisedWord {
  std::string text;  // UTF-8
  // The word's box in pixels of the page, origin top left; right and bottom
  // one past the last pixel.
  uint32_t left = 0;
  uint32_t top = 0;
  uint32_t right = 0;
  uint32_t bottom = 0;
};

struct PageText {
  std::vector<RecognisedWord> words;
  std::string text;  // UTF-8, lines ended by '\n'
};

}  // namespace kvrdoc
