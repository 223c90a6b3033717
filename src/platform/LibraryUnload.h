// Runs one function when the library is unloaded from the process.
#pragma once

namespace kvr::platform {

// The function run at unload. `threadsCanEnd`: the library's own threads
// still run and may be waited for until they end (POSIX: a shared object's
// destructor, at dlclose or exit). False where waiting would never end:
// Windows runs the detach under the loader lock that an ending thread
// needs, and at process exit it has stopped the other threads already.
using UnloadFunction = void (*)(bool threadsCanEnd);

// Registers the function run at unload (library detach / process exit).
// The last registration wins.
void OnLibraryUnload(UnloadFunction function);

// Runs the registered function now (the platform's detach hook calls it).
void RunLibraryUnload(bool threadsCanEnd);

}  // namespace kvr::platform
