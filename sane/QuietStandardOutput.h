// Keeps the library's diagnostic line off standard output while it lives.
#pragma once

namespace kvrsane {

// StartScan prints one line per programmed pass on standard output. A SANE
// front end may own standard output (scanimage writes the image there, saned
// started by inetd speaks its protocol there), so while a guard lives file
// descriptor 1 points at /dev/null: stdio's buffer is flushed to the real
// output first and to /dev/null at the end. Process-wide: another thread's
// output to descriptor 1 in that time is lost too.
class QuietStandardOutput {
 public:
  QuietStandardOutput();
  ~QuietStandardOutput();
  QuietStandardOutput(const QuietStandardOutput&) = delete;
  QuietStandardOutput& operator=(const QuietStandardOutput&) = delete;

 private:
  int saved_ = -1;        // the real standard output
  bool wasClosed_ = false;  // descriptor 1 was not open
  bool active_ = false;
};

}  // namespace kvrsane
