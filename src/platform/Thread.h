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
// Releases the handle without waiting: the thread runs to its end on its
// own. For a thread whose body has returned but whose end cannot be waited
// for (Windows' library detach, where a leaving thread needs the loader
// lock the detach holds). An empty handle does nothing.
void LeaveThread(ThreadHandle& thread);

}  // namespace kvr::platform
