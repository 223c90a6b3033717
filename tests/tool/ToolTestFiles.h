// A private temporary directory per test, removed with everything in it.
#pragma once

#include <string>
#include <vector>

namespace kvrscan::testing {

class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> Names() const;  // entries, hidden ones included

 private:
  std::string path_;
};

std::string ReadWholeFile(const std::string& path);

// Whether this build of the tool writes every format named by an output path
// among `arguments` (by its suffix). A build without libpng or libtiff skips
// the tests that write PNG or TIFF (GTEST_SKIP) and runs the rest.
bool BuildWritesFormatsOf(const std::vector<std::string>& arguments);
void WriteWholeFile(const std::string& path, const std::string& bytes);

}  // namespace kvrscan::testing
