// A detached thread started through the run-time.
#pragma once

namespace kvr::platform {

using ThreadBody = void (*)(void* argument);

// Starts `body(argument)` on a new detached thread with the default stack
// size. Returns 1 when the thread was started, 0 otherwise.
int StartDetachedThread(ThreadBody body, void* argument);

}  // namespace kvr::platform
