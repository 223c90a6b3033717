// Windows realisation of the detached thread: _beginthreadex, its handle
// closed at once so the thread's resources go when it ends.
#include "platform/Thread.h"

#include <process.h>

#include <new>

#include "platform/windows/WindowsSupport.h"

namespace kvr::platform {
namespace {

struct ThreadStart {
  ThreadBody body;
  void* argument;
};

unsigned __stdcall RunThread(void* start) {
  const ThreadStart copy = *static_cast<ThreadStart*>(start);
  delete static_cast<ThreadStart*>(start);
  copy.body(copy.argument);
  return 0;
}

}  // namespace

int StartDetachedThread(ThreadBody body, void* argument) {
  auto* start = new (std::nothrow) ThreadStart{body, argument};
  if (start == nullptr) return 0;
  const uintptr_t thread = _beginthreadex(nullptr, 0, RunThread, start, 0, nullptr);
  if (thread == 0) {
    delete start;
    return 0;
  }
  CloseHandle(reinterpret_cast<HANDLE>(thread));
  return 1;
}

}  // namespace kvr::platform
