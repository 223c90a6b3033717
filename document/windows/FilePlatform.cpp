// Windows realisation of the output files' system services: the C
// run-time's descriptors, MoveFileExA.
#include "FilePlatform.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace kvrdoc::platform {
namespace {

// Attempts at a fresh name before a new file is given up.
constexpr int kUniqueNameAttempts = 100;

std::string CrtText() {
  return std::strerror(errno);
}

std::string Win32Text(DWORD code) {
  char text[256] = {};
  // The returned length leaves out the terminating zero and is 0 when there is no text for the
  // code, which leads to "system error" with the number. System messages usually end in a full
  // stop and a line break; these are stripped so the text can stand inside a longer sentence.
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                     0, text, sizeof text, nullptr);
  std::string message(text, length);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "system error " + std::to_string(code) : message;
}

// A suffix no other run is likely to pick at the same moment: process id,
// performance counter and the attempt, as 12 hexadecimal digits.
std::string UniqueSuffix(int attempt) {
  LARGE_INTEGER counter = {};
  QueryPerformanceCounter(&counter);
  // The mask keeps 48 bits, so of the process id, shifted by 32, the low 16 bits take part. The
  // multiplied attempt number makes a retry differ even if the counter has not moved. Twelve
  // digits and the zero fit in the 16 characters.
  const unsigned long long mixed =
      (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^
      static_cast<unsigned long long>(counter.QuadPart) ^
      (static_cast<unsigned long long>(attempt) * 0x9E3779B97F4A7C15ull);
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%012llx", mixed & 0xFFFFFFFFFFFFull);
  return suffix;
}

// Creates and opens ("w+b") a new file named `prefix` and a unique suffix,
// with `flags` beside the exclusive create, and sets `path` to its name.
// A file that cannot be opened as a stream is removed again.
int OpenNewFile(const std::string& prefix, int flags, std::FILE*& stream, std::string& path,
                std::string& reason) {
  try {
    for (int attempt = 0; attempt < kUniqueNameAttempts; ++attempt) {
      std::string candidate = prefix + UniqueSuffix(attempt);
      // The exclusive create fails if the name exists, so an existing file is never opened by
      // mistake; only that error leads to another attempt. Binary mode keeps the run-time from
      // altering line feed bytes.
      const int fd = _open(candidate.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | flags,
                           _S_IREAD | _S_IWRITE);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        reason = CrtText();
        return 0;
      }
      std::FILE* opened = _fdopen(fd, "w+b");
      if (opened == nullptr) {
        reason = CrtText();
        // The descriptor is closed before the removal, since Windows does not normally delete a
        // file that is still open.
        _close(fd);
        std::remove(candidate.c_str());
        return 0;
      }
      // Moving the string cannot throw, so once the stream exists nothing can fail and leak it.
      path = std::move(candidate);
      stream = opened;
      return 1;
    }
  } catch (const std::bad_alloc&) {
    reason = "out of memory";
    return 0;
  }
  reason = "no unused temporary name found";
  return 0;
}

}  // namespace

// Duplicates standard output for the image and then sends the old descriptor to standard error, so
// that later prints stay out of the image. Text already buffered is flushed to the real output
// first. After _fdopen succeeds the stream owns the descriptor, which is why the last failure
// calls fclose and not _close.
int TakeStandardOutputForImage(std::FILE*& image, std::string& reason) {
  std::fflush(stdout);
  const int imageFd = _dup(_fileno(stdout));
  // In text mode each byte 0x0A would be written as 0x0D 0x0A and spoil the image.
  if (imageFd < 0 || _setmode(imageFd, _O_BINARY) < 0) {
    reason = CrtText();
    if (imageFd >= 0) _close(imageFd);
    return 0;
  }
  std::FILE* stream = _fdopen(imageFd, "wb");
  if (stream == nullptr) {
    reason = CrtText();
    _close(imageFd);
    return 0;
  }
  // _dup2 returns 0 on success, unlike the POSIX call, which returns the new descriptor.
  if (_dup2(_fileno(stderr), _fileno(stdout)) != 0) {
    reason = CrtText();
    std::fclose(stream);
    return 0;
  }
  image = stream;
  return 1;
}

int CreateUniqueFile(const std::string& prefix, std::FILE*& stream, std::string& path,
                     std::string& reason) {
  // No extra flags: this file stays after it is closed, unlike the one from CreateTemporaryFile,
  // so the caller needs its path.
  return OpenNewFile(prefix, 0, stream, path, reason);
}

int FlushToStorage(std::FILE* stream, std::string& reason) {
  // fflush empties the stdio buffer into the system and _commit then forces the system's buffers
  // to disk, so the order cannot be swapped.
  if (std::fflush(stream) != 0 || _commit(_fileno(stream)) != 0) {
    reason = CrtText();
    return 0;
  }
  return 1;
}

int MoveIntoPlace(const std::string& from, const std::string& to, std::string& reason) {
  // Replaces an existing target and returns only once the move has reached the disk. Copying is
  // not allowed by the flags, so a move to another volume fails.
  if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    reason = Win32Text(GetLastError());
    return 0;
  }
  return 1;
}

int TruncateStream(std::FILE* stream, uint64_t length, std::string& reason) {
  // A failed flush does not prevent the cut; its error mark is cleared so that later writes can be
  // judged afresh. The seek then puts the position at the new end, where writing goes on.
  if (std::fflush(stream) != 0) std::clearerr(stream);
  if (_chsize_s(_fileno(stream), static_cast<long long>(length)) != 0 ||
      _fseeki64(stream, static_cast<long long>(length), SEEK_SET) != 0) {
    reason = CrtText();
    return 0;
  }
  return 1;
}

bool StreamIsAtPath(std::FILE* stream, const std::string& path) {
  const intptr_t open = _get_osfhandle(_fileno(stream));
  // Access 0 is enough to query the file's identity, and sharing everything lets this open succeed
  // beside the stream that already has the file open.
  HANDLE named = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (open == -1 || named == INVALID_HANDLE_VALUE) {
    // Only the handle opened here is closed; the other belongs to the stream and must stay open.
    if (named != INVALID_HANDLE_VALUE) CloseHandle(named);
    return false;
  }
  BY_HANDLE_FILE_INFORMATION a = {};
  BY_HANDLE_FILE_INFORMATION b = {};
  // The volume serial number and both halves of the file index together identify a file, so two
  // spellings of a path compare equal. If either query fails, the answer is false.
  const bool same = GetFileInformationByHandle(reinterpret_cast<HANDLE>(open), &a) &&
                    GetFileInformationByHandle(named, &b) &&
                    a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                    a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  CloseHandle(named);
  return same;
}

// Links are not followed here: the path is taken as it stands.
int ResolveOutputPath(const std::string& path, std::string& target, PathKind& kind,
                      std::string& reason) {
  try {
    target = path;
  } catch (const std::bad_alloc&) {
    reason = "out of memory";
    return 0;
  }
  struct _stat64 info = {};
  if (_stat64(path.c_str(), &info) != 0) {
    // A path that does not exist is a normal result, reported as Missing with success; other
    // errors are failures.
    if (errno != ENOENT) {
      reason = CrtText();
      return 0;
    }
    kind = PathKind::Missing;
    return 1;
  }
  // The type bits are masked out first and compared as a whole, because the mode also holds the
  // access rights.
  kind = (info.st_mode & _S_IFMT) == _S_IFREG   ? PathKind::Regular
         : (info.st_mode & _S_IFMT) == _S_IFDIR ? PathKind::Directory
         : (info.st_mode & _S_IFMT) == _S_IFCHR ? PathKind::Stream
                                                : PathKind::Other;
  return 1;
}

int OpenStreamForWriting(const std::string& path, std::FILE*& stream, std::string& reason) {
  // Creates the file if it is absent and empties it if it exists; binary mode leaves the bytes as
  // they are.
  std::FILE* opened = std::fopen(path.c_str(), "wb");
  if (opened == nullptr) {
    reason = CrtText();
    return 0;
  }
  stream = opened;
  return 1;
}

int CreateTemporaryFile(std::FILE*& stream, std::string& reason) {
  char directory[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathA(sizeof directory, directory);
  // GetTempPathA returns 0 when it fails and the size it needs when the buffer is too small, so
  // only a length up to MAX_PATH means that `directory` was filled. The path ends in a backslash,
  // so the prefix can be appended directly.
  if (length == 0 || length > MAX_PATH) {
    reason = Win32Text(GetLastError());
    return 0;
  }
  // Removed by the system when closed.
  std::string path;
  // Joining the prefix can run out of memory before OpenNewFile is entered, where its own handler
  // would not catch it.
  try {
    return OpenNewFile(std::string(directory) + "kvrscan-", _O_TEMPORARY | _O_SHORT_LIVED, stream,
                       path, reason);
  } catch (const std::bad_alloc&) {
    reason = "out of memory";
    return 0;
  }
}

// Both kinds of slash count, and a bare drive prefix belongs to the directory part: 7 for
// "C:\out\a.tif", 2 for "C:a.tif", 0 for "a.tif".
size_t DirectoryPartLength(std::string_view path) {
  const size_t separator = path.find_last_of("/\\");
  if (separator != std::string_view::npos) return separator + 1;
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return drive ? 2 : 0;
}

}  // namespace kvrdoc::platform
