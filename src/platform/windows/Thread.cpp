// Windows realisation of the joinable thread: _beginthreadex; joining waits
// on its handle and closes it.
#include "platform/Thread.h"

#include <process.h>

#include <new>

#include "platform/windows/WindowsSupport.h"

namespace kvr::platform {
namespace {

// Carries the body and its argument across to the new thread, since _beginthreadex passes on only
// one pointer.
struct ThreadStart {
  ThreadBody body;
  void* argument;
};

// Takes ownership of the heap record and frees it before the body runs, so a long-running body
// does not hold it.
unsigned __stdcall RunThread(void* start) {
  const ThreadStart copy = *static_cast<ThreadStart*>(start);
  delete static_cast<ThreadStart*>(start);
  copy.body(copy.argument);
  return 0;
}

}  // namespace

// On failure returns 0 with *thread unchanged; the record is deleted here because no thread exists
// to free it.
int StartThread(ThreadBody body, void* argument, ThreadHandle* thread) {
  auto* start = new (std::nothrow) ThreadStart{body, argument};
  if (start == nullptr) return 0;
  const uintptr_t handle = _beginthreadex(nullptr, 0, RunThread, start, 0, nullptr);
  if (handle == 0) {
    delete start;
    return 0;
  }
  thread->native = reinterpret_cast<void*>(handle);
  return 1;
}

// Clearing the field first makes a repeated join return at once.
void JoinThread(ThreadHandle& thread) {
  if (thread.native == nullptr) return;
  const HANDLE handle = static_cast<HANDLE>(thread.native);
  thread.native = nullptr;
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
}

}  // namespace kvr::platform
