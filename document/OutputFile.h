// The file a scan writes into. For a path the image goes to a temporary file
// in the same directory, renamed over the path only when it is complete, so
// a cancelled or failed scan leaves no partial image and an earlier file of
// that name stays as it was. "-" is standard output, written directly; the
// library prints a diagnostic line on standard output for every scan pass, so
// while the image goes there, the process's standard output is pointed at
// standard error to keep those lines out of the image.
#pragma once

#include <cstdio>
#include <string>

namespace kvrdoc {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // discards an uncommitted file

  // Opens `path` ("-" for standard output). Returns 0 with a reason in `error`.
  int Open(const std::string& path, std::string& error);

  std::FILE* Stream() const { return stream_; }
  bool IsStandardOutput() const { return toStandardOutput_; }

  // Makes the written image visible under its path (flushes standard output).
  int Commit(std::string& error);

  // Removes the temporary file; standard output keeps what was written.
  void Discard();

 private:
  std::FILE* stream_ = nullptr;
  std::string path_;
  std::string temporaryPath_;
  bool toStandardOutput_ = false;
};

}  // namespace kvrdoc
