#include "QuietStandardOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace kvrsane {

QuietStandardOutput::QuietStandardOutput() {
  std::fflush(stdout);
  // A closed descriptor 1 would otherwise be taken by the next file the
  // library opens, and the line would land in it.
  wasClosed_ = fcntl(STDOUT_FILENO, F_GETFD) < 0;
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  if (!wasClosed_) {
    saved_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_ < 0) {
      close(null);
      return;
    }
  }
  if (null != STDOUT_FILENO) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  active_ = true;
}

QuietStandardOutput::~QuietStandardOutput() {
  if (!active_) return;
  std::fflush(stdout);
  if (wasClosed_) {
    close(STDOUT_FILENO);
  } else {
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
}

}  // namespace kvrsane
