// Figures of the test process that a leak would make grow: open file
// descriptors, threads and resident memory, and a private temporary
// directory that the library's cache file goes to.
#pragma once

#include <cstddef>
#include <string>

namespace kvrtest {

// Under AddressSanitizer freed memory waits in quarantine, and under
// ThreadSanitizer every address touched gets shadow memory: resident memory
// then says nothing about a leak (their own checks do), so bounds on it
// hold only in a plain build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentBoundsApply = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kResidentBoundsApply = false;
#else
constexpr bool kResidentBoundsApply = true;
#endif
#else
constexpr bool kResidentBoundsApply = true;
#endif

// Entries of /proc/self/fd (the listing's own descriptor not counted).
int OpenDescriptorCount();
// Entries of /proc/self/task.
int ThreadCount();
// VmRSS of /proc/self/status, in KiB; 0 when it cannot be read.
long ResidentKiB();

// A fresh directory that TMPDIR points to while the object lives; the old
// TMPDIR comes back and the directory goes (with anything left in it)
// afterwards.
class ScopedTempDirectory {
 public:
  ScopedTempDirectory();
  ~ScopedTempDirectory();
  ScopedTempDirectory(const ScopedTempDirectory&) = delete;
  ScopedTempDirectory& operator=(const ScopedTempDirectory&) = delete;
  const std::string& Path() const { return path_; }
  // Full path of the library's cache file in this directory.
  std::string CacheFilePath() const { return path_ + "/NQ4471wia.tmp"; }
  // Whether any file is in the directory.
  bool HoldsAnyFile() const;

 private:
  std::string path_;
  std::string oldTmpdir_;
  bool hadTmpdir_ = false;
};

// Size of the file at `path` in bytes, 0 when it does not exist.
unsigned long long FileBytes(const std::string& path);

}  // namespace kvrtest
