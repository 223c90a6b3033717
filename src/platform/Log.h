// The library's opt-in log, on standard error. KVRSCAN_DEBUG selects how
// much: 1 failures with their reasons, 2 also every step of an export, 3
// also every transfer, decoded. Unset, empty or 0: the library writes
// nothing (its one described line on standard output is not part of the
// log). The variable is read once, on first use.
//
// Any layer may log. The link layers (libusb, still-image driver, virtual
// scanner) report the platform's own code of a failed operation with
// NotePlatformError (platform/Failure.h) instead of logging it themselves;
// the failure record that reaches the export carries it.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace kvr::platform {

enum class LogLevel : int { Off = 0, Failures = 1, Steps = 2, Transfers = 3 };

// True when the log is on at `level` or more. Cheap: callers test it before
// formatting anything expensive.
bool LogEnabled(LogLevel level);

// Writes one line "KVRScanSDK: <text>" to standard error when the log is on
// at `level`; printf-style format, the newline is added.
void Log(LogLevel level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
void LogV(LogLevel level, const char* format, std::va_list arguments);

// Appends printf-style text at text + *used (never past `size`, always
// terminated) and advances *used; for building one log line in parts.
void AppendText(char* text, size_t size, int* used, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

// Reads KVRSCAN_DEBUG again (tests that change the variable).
void ReloadLogLevel();

}  // namespace kvr::platform
