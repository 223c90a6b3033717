// The backend's log on standard error, switched on as SANE backends switch
// theirs: SANE_DEBUG_KVRSCAN=1 says why a configured device is not offered
// (the library itself logs with KVRSCAN_DEBUG). Unset or 0: nothing.
#pragma once

namespace kvrsane {

// Reads SANE_DEBUG_KVRSCAN again; sane_init calls it.
void ReadLogLevel();

// Writes "[kvrscan] <text>" and a newline when the log is on at `level` or
// more; printf-style format.
void Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace kvrsane
