// Returns the library to the state of a freshly loaded one (tests and
// fuzzers only): the library object (settings, device, session, instance
// lock) goes, and the virtual scanners, the clock seam and the log level
// are restored.
#pragma once

namespace kvr {

void ResetLibraryForTests();

}  // namespace kvr
