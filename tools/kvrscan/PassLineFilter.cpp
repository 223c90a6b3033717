/*
 * Moves standard output into a pipe whose lines one thread copies to standard error. Finish closes
 * the write end, which ends the thread's read loop, and only then joins the thread and closes the
 * read end.
 */
#include "PassLineFilter.h"

#include <new>
#include <system_error>

#include "ToolPlatform.h"

namespace kvrscan {

int PassLineFilter::Start(std::string& reason) {
  if (!platform::PipeStandardOutput(lines_, reason)) return 0;
  try {
    copier_ = std::thread(&PassLineFilter::CopyDistinctLines, this);
  } catch (const std::system_error& error) {
    reason = error.what();
    std::string ignored;
    // Without a reader the pipe must not stay in use, so standard output moves off it first. The
    // null lines_ below then keeps Finish from joining a thread that never started.
    platform::DivertStandardOutput(true, ignored);
    std::fclose(lines_);
    lines_ = nullptr;
    return 0;
  }
  return 1;
}

void PassLineFilter::Finish() {
  if (lines_ == nullptr) return;
  // Pointing standard output elsewhere closes the pipe's only write end.
  std::string ignored;
  platform::DivertStandardOutput(true, ignored);
  copier_.join();
  std::fclose(lines_);
  lines_ = nullptr;
}

void PassLineFilter::CopyDistinctLines() {
  std::string line;
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, lines_) != nullptr) {
    try {
      line += chunk;
      if (line.back() != '\n') continue;  // the rest of a long line follows
      if (seen_.insert(line).second) {
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
      }
    } catch (const std::bad_alloc&) {
      std::fputs(line.c_str(), stderr);  // unfiltered rather than lost
    }
    line.clear();
  }
  if (!line.empty()) std::fputs(line.c_str(), stderr);
}

}  // namespace kvrscan
