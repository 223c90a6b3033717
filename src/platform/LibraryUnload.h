// Runs one function when the library is unloaded from the process.
#pragma once

namespace kvr::platform {

// Registers the function run at unload (library detach / process exit).
// The last registration wins.
void OnLibraryUnload(void (*function)());

// Runs the registered function now (the platform's detach hook calls it).
void RunLibraryUnload();

}  // namespace kvr::platform
