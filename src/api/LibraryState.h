// Returns every module-wide record to the state of a freshly loaded library
// (tests and fuzzers only): settings, profile, register shadow, device link,
// runtime values, motor timing, cache, writer record, instance lock, the
// virtual scanners and the clock seam.
#pragma once

namespace kvr {

void ResetLibraryForTests();

}  // namespace kvr
