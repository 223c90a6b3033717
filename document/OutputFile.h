// The file a scan writes into. For a path the image goes to a temporary file
// in the same directory, renamed over the path only when it is complete, so
// a cancelled or failed scan leaves no partial image and an earlier file of
// that name stays as it was. A link is followed: the temporary file goes
// beside the file it names, so the link stays a link. An existing character
// device, FIFO or socket is written into directly, as cp and dd do (no
// temporary file, no rename); a directory or anything else is refused.
// "-" is standard output, written directly; the
// library prints a diagnostic line on standard output for every scan pass, so
// while the image goes there, the process's standard output is pointed at
// standard error to keep those lines out of the image.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace kvrdoc {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // discards an uncommitted file

  // Whether `path` can be written as Open would write it, checked before a
  // scan: not a directory or another kind of file, its folder there.
  // Returns 0 with a reason in `error`.
  static int Check(const std::string& path, std::string& error);

  // Opens `path` ("-" for standard output). Returns 0 with a reason in `error`.
  int Open(const std::string& path, std::string& error);

  std::FILE* Stream() const { return stream_; }
  bool IsStandardOutput() const { return toStandardOutput_; }

  // Makes the written image visible under its path (flushes standard output).
  int Commit(std::string& error);

  // Makes the file visible under its path now and keeps it open, for a
  // document that grows page by page; Commit later only closes it. Every
  // call also has the system write the data to storage.
  int Publish(std::string& error);

  // Cuts the file back to `length` bytes (after a failed append).
  int TruncateTo(uint64_t length, std::string& error);

  // Whether the file is still under its path (not when it or its folder was
  // removed or renamed meanwhile). Always true for standard output.
  bool StillAtPath() const;

  const std::string& Path() const { return path_; }

  // Removes the temporary file; standard output keeps what was written.
  void Discard();

 private:
  std::FILE* stream_ = nullptr;
  std::string path_;
  std::string target_;  // where the links of path_ end: the file renamed over
  std::string temporaryPath_;
  bool direct_ = false;  // a device, FIFO or socket, written into
  bool toStandardOutput_ = false;
  bool published_ = false;
};

}  // namespace kvrdoc
