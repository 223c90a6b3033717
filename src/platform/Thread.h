// A joinable thread started through the run-time.
#pragma once

namespace kvr::platform {

using ThreadBody = void (*)(void* argument);

// A started thread until it is joined; empty (native null) otherwise.
struct ThreadHandle {
  void* native = nullptr;
};

// Starts `body(argument)` on a new thread with the default stack size.
// Returns 1 with `*thread` set when the thread was started, 0 otherwise.
int StartThread(ThreadBody body, void* argument, ThreadHandle* thread);
// Waits until the thread has ended and releases it; an empty handle
// returns at once. Never from the thread itself.
void JoinThread(ThreadHandle& thread);

}  // namespace kvr::platform
