// The operating-system services of the output files, behind one set of
// functions: posix/FilePlatform.cpp and windows/FilePlatform.cpp realise them
// and CMake builds the one for the target. Every function returns 1 or 0 and
// on 0 puts the system's own text for the failure into `reason`, except
// DirectoryPartLength, which cannot fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace kvrdoc::platform {

// Opens `image`, a binary stream on the process's standard output, then
// points the process's standard output at standard error, so that whatever
// else is printed there (the library's diagnostic lines) stays out of the image.
int TakeStandardOutputForImage(std::FILE*& image, std::string& reason);

// Creates and opens ("w+b") a new file named `prefix` followed by a unique
// suffix, with the rights an ordinary create would give it, and sets `path`
// to its name. Never opens an existing file.
int CreateUniqueFile(const std::string& prefix, std::FILE*& stream, std::string& path,
                     std::string& reason);

// Flushes `stream` and has the system write its data to storage.
int FlushToStorage(std::FILE* stream, std::string& reason);

// Renames the closed file `from` to `to`, replacing a file of that name in
// one step: a reader sees the old file or the new one, never neither.
int MoveIntoPlace(const std::string& from, const std::string& to, std::string& reason);

// Cuts the file open as `stream` back to its first `length` bytes and puts
// the stream's position there.
int TruncateStream(std::FILE* stream, uint64_t length, std::string& reason);

// Whether `path` names the very file open as `stream` (it does not once the
// file or its folder was removed or renamed).
bool StreamIsAtPath(std::FILE* stream, const std::string& path);

// What an output path names, its links followed.
enum class PathKind {
  Missing,    // nothing yet (its folder may be missing too)
  Regular,    // a file: replaced through a temporary file beside it
  Directory,
  Stream,     // a character device, FIFO or socket: written into directly
  Other,      // a block device or anything else
};

// Follows the links of `path` (a link's target relative to its folder) and
// sets `target` to the path they end at and `kind` to what is there. Fails
// on a loop of links or a link that cannot be read.
int ResolveOutputPath(const std::string& path, std::string& target, PathKind& kind,
                      std::string& reason);

// Opens the existing character device, FIFO (waits for its reader, as cp
// does) or socket (connects to it) at `path` for writing.
int OpenStreamForWriting(const std::string& path, std::FILE*& stream, std::string& reason);

// Creates and opens ("w+b") a nameless temporary file in the temporary-files
// directory (TMPDIR, else /tmp; Windows: GetTempPath), gone when closed.
int CreateTemporaryFile(std::FILE*& stream, std::string& reason);

// Length of the directory part of `path`, its last separator included; 0
// when `path` is a bare name. Windows also takes '\\' and a drive ("C:").
size_t DirectoryPartLength(std::string_view path);

}  // namespace kvrdoc::platform
