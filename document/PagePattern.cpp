/*
 * Checks a batch pattern and expands it by hand. Both passes use the same conversion parser and
 * step over "%%" the same way, so a pattern that passed the check expands in full.
 */
#include "PagePattern.h"

#include <cstdio>

namespace kvrdoc {
namespace {

// Widths beyond this are refused: a file name has no use for them.
constexpr int kMaxWidth = 20;

struct Conversion {
  size_t start = 0;   // index of the '%'
  size_t length = 0;  // '%' to the conversion letter, inclusive
  bool zeroPad = false;
  int width = 0;
};

// Parses the conversion at `pattern[at]` == '%'; 0 if it is not one we accept.
int ParseConversion(std::string_view pattern, size_t at, Conversion& conversion) {
  size_t i = at + 1;
  conversion = Conversion{};
  conversion.start = at;
  // Only the first zero is the flag; further ones count as width digits, so "%003d" still means
  // zero padding to 3.
  if (i < pattern.size() && pattern[i] == '0') {
    conversion.zeroPad = true;
    ++i;
  }
  while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9') {
    conversion.width = conversion.width * 10 + (pattern[i] - '0');
    // Tested after each digit, so the width reaches 209 at most before it is refused and cannot
    // overflow.
    if (conversion.width > kMaxWidth) return 0;
    ++i;
  }
  if (i >= pattern.size()) return 0;
  const char letter = pattern[i];
  if (letter != 'd' && letter != 'i' && letter != 'u') return 0;
  conversion.length = i - at + 1;
  return 1;
}

}  // namespace

int CheckPagePattern(std::string_view pattern, std::string& error) {
  int conversions = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      ++i;
      continue;
    }
    Conversion conversion;
    if (!ParseConversion(pattern, i, conversion)) {
      error = "the batch pattern '" + std::string(pattern) +
              "' may hold only one page number such as %d or %03d (and %% for a percent sign)";
      return 0;
    }
    ++conversions;
    // Stops on the conversion letter, and the loop's own step passes it: in "page%03d.png" i goes
    // from 4 to 7, then 8.
    i += conversion.length - 1;
  }
  // Without a number all pages would share one name.
  if (conversions != 1) {
    error = "the batch pattern '" + std::string(pattern) +
            "' needs exactly one page number such as %d or %03d";
    return 0;
  }
  return 1;
}

std::string PagePath(std::string_view pattern, int64_t page) {
  std::string path;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      path += pattern[i];
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      path += '%';
      ++i;
      continue;
    }
    Conversion conversion;
    // A pattern that skipped the check yields just the part built so far.
    if (!ParseConversion(pattern, i, conversion)) return path;
    std::string digits = std::to_string(page);
    const size_t width = static_cast<size_t>(conversion.width);
    // Pads but never cuts: with "%03d" page 7 becomes "007" and page 1234 stays "1234".
    if (digits.size() < width) {
      digits.insert(0, width - digits.size(), conversion.zeroPad ? '0' : ' ');
    }
    path += digits;
    i += conversion.length - 1;
  }
  return path;
}

}  // namespace kvrdoc
