// The operating-system services the tool needs, behind one set of functions:
// posix/ToolPlatform.cpp and windows/ToolPlatform.cpp realise them and CMake
// builds the one for the target. The functions that can fail return 1 or 0
// and on 0 put the system's own text for the failure into `reason`.
#pragma once

#include <cstdio>
#include <string>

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

// Points the process's standard output at standard error, or at the null
// device when `toStandardError` is false. The library prints a diagnostic
// line there for every scan pass; this keeps it off the terminal (and out of
// any image on standard output, which the output file set aside first).
int DivertStandardOutput(bool toStandardError, std::string& reason);

// Points the process's standard output into a new pipe, line-buffered, and
// opens the pipe's read end as `lines`. The read end sees its end once
// standard output is pointed elsewhere (DivertStandardOutput) after a flush.
int PipeStandardOutput(std::FILE*& lines, std::string& reason);

// What waiting for a line of standard input ended with.
enum class InputWait { Line, EndOfInput, Interrupted };

// Reads one line of standard input (without its end of line) into `line`,
// checking `interrupted` about ten times a second, so that Ctrl-C ends the
// wait. Reads byte by byte, so nothing after the line is consumed.
InputWait WaitForInputLine(std::string& line, bool (*interrupted)());

}  // namespace kvrscan::platform
