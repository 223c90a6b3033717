// The operating-system services the tool needs, behind one set of functions:
// posix/ToolPlatform.cpp and windows/ToolPlatform.cpp realise them and CMake
// builds the one for the target. The functions that can fail return 1 or 0
// and on 0 put the system's own text for the failure into `reason`.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace kvrscan::platform {

// Sets `name` to `value` in this process's environment, where the library
// reads it when it opens the device.
int SetEnvironmentValue(const char* name, const char* value, std::string& reason);

// Has `onInterrupt` called on the first Ctrl-C or termination request; a
// second one ends the process the default way. `onInterrupt` may run in a
// signal handler or on a thread of the system's, so it may only set an
// atomic flag. Also makes a write to a closed pipe a write error instead of
// the end of the process.
void InstallInterruptHandler(void (*onInterrupt)());

// True when `stream` is an interactive terminal (a console on Windows).
bool IsTerminal(std::FILE* stream);

// Opens `image`, a binary stream on the process's standard output, then
// points the process's standard output at standard error, so that whatever
// else is printed there (the library's diagnostic lines) stays out of the image.
int TakeStandardOutputForImage(std::FILE*& image, std::string& reason);

// Points the process's standard output at standard error, or at the null
// device when `toStandardError` is false. The library prints a diagnostic
// line there for every scan pass; this keeps it off the terminal (and out of
// any image on standard output, which TakeStandardOutputForImage set aside).
int DivertStandardOutput(bool toStandardError, std::string& reason);

// What waiting for a line of standard input ended with.
enum class InputWait { Line, EndOfInput, Interrupted };

// Reads one line of standard input (without its end of line) into `line`,
// checking `interrupted` about ten times a second, so that Ctrl-C ends the
// wait. Reads byte by byte, so nothing after the line is consumed.
InputWait WaitForInputLine(std::string& line, bool (*interrupted)());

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

// Length of the directory part of `path`, its last separator included; 0
// when `path` is a bare name. Windows also takes '\\' and a drive ("C:").
size_t DirectoryPartLength(std::string_view path);

}  // namespace kvrscan::platform
