// File names of a batch's pages: a pattern with one printf-style page
// number ("page%03d.png"). The pattern comes from the command line, so it is
// expanded here and never given to printf: only %d / %i / %u with an
// optional 0 flag and width, and %% for a percent sign, are accepted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvrdoc {

// 1 when `pattern` holds exactly one page-number conversion and nothing else
// that printf would expand; otherwise 0 with a one-line reason in `error`.
int CheckPagePattern(std::string_view pattern, std::string& error);

// The pattern with its conversion replaced by `page` (0 or more; the pattern
// must have passed CheckPagePattern).
std::string PagePath(std::string_view pattern, int64_t page);

}  // namespace kvrdoc
