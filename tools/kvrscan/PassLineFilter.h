// -v: the library prints its pass line on standard output once per
// programmed pass (16 times a page, mostly the same line). The filter takes
// standard output into a pipe and a thread of its own copies each distinct
// line to standard error the first time it comes, so a run shows every value
// once; the library keeps printing as it does.
#pragma once

#include <cstdio>
#include <set>
#include <string>
#include <thread>

namespace kvrscan {

class PassLineFilter {
 public:
  PassLineFilter() = default;
  ~PassLineFilter() { Finish(); }
  PassLineFilter(const PassLineFilter&) = delete;
  PassLineFilter& operator=(const PassLineFilter&) = delete;

  // Points standard output into the filter; 0 with the reason when it cannot.
  int Start(std::string& reason);
  // Flushes standard output, points it at standard error and waits until
  // every line has been copied. Called by the destructor too.
  void Finish();

 private:
  void CopyDistinctLines();

  std::FILE* lines_ = nullptr;
  std::thread copier_;
  std::set<std::string> seen_;  // the copier's own
};

}  // namespace kvrscan
