/*
 * Reads figures of the running process from /proc and keeps TMPDIR pointed at a private directory
 * for as long as an object lives. One entry counter serves the descriptor count, the thread count
 * and the check for leftover files. It returns -1 for a directory it cannot open, and its callers
 * treat that value differently.
 */
#include "ProcessFigures.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace kvrtest {
namespace {

int EntriesOf(const char* directory) {
  DIR* listing = opendir(directory);
  if (listing == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(listing))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
  closedir(listing);
  return count;
}

}  // namespace

int OpenDescriptorCount() {
  const int entries = EntriesOf("/proc/self/fd");
  // The open listing is itself an entry: descriptors 0, 1 and 2 plus the listing make 4, reported
  // as 3.
  return entries < 0 ? -1 : entries - 1;  // the listing's own descriptor
}

int ThreadCount() { return EntriesOf("/proc/self/task"); }

long ResidentKiB() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof(line), status))
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  std::fclose(status);
  return kib;
}

ScopedTempDirectory::ScopedTempDirectory() {
  // A TMPDIR that is set but empty still counts as set, so the destructor restores it empty; the
  // new directory then goes under /tmp.
  if (const char* old = std::getenv("TMPDIR")) {
    hadTmpdir_ = true;
    oldTmpdir_ = old;
  }
  std::string pattern =
      (hadTmpdir_ && !oldTmpdir_.empty() ? oldTmpdir_ : std::string("/tmp")) + "/kvr-robust-XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  setenv("TMPDIR", path_.c_str(), 1);
}

ScopedTempDirectory::~ScopedTempDirectory() {
  if (hadTmpdir_)
    setenv("TMPDIR", oldTmpdir_.c_str(), 1);
  else
    unsetenv("TMPDIR");
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

bool ScopedTempDirectory::HoldsAnyFile() const {
  const int entries = EntriesOf(path_.c_str());
  // The -1 of an unreadable directory also yields true, so a test that expects an empty directory
  // fails instead of passing unnoticed.
  return entries != 0;
}

unsigned long long FileBytes(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return 0;
  return static_cast<unsigned long long>(status.st_size);
}

}  // namespace kvrtest
