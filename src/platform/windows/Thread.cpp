// Windows realisation of the joinable thread: _beginthreadex; joining waits
// on its handle and closes it. Each thread holds a reference of the module
// that holds its code, taken before it starts and given back as its very
// last act (FreeLibraryAndExitThread): a host that unloads the library
// while the thread runs leaves the module mapped until the thread has
// ended, instead of pulling the code from under it.
#include "platform/Thread.h"

#include <process.h>

#include <new>

#include "platform/windows/WindowsSupport.h"

namespace kvr::platform {
namespace {

struct ThreadStart {
  ThreadBody body;
  void* argument;
  HMODULE module;  // the reference the thread gives back at its end; null: none
};

unsigned __stdcall RunThread(void* start) {
  const ThreadStart copy = *static_cast<ThreadStart*>(start);
  delete static_cast<ThreadStart*>(start);
  copy.body(copy.argument);
  // Does not return into this module: the reference may be its last.
  if (copy.module != nullptr) FreeLibraryAndExitThread(copy.module, 0);
  return 0;
}

// A reference of the module this code lies in; null when none is had.
HMODULE ReferenceOwnModule() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&RunThread), &module))
    return nullptr;
  return module;
}

}  // namespace

int StartThread(ThreadBody body, void* argument, ThreadHandle* thread) {
  auto* start = new (std::nothrow) ThreadStart{body, argument, nullptr};
  if (start == nullptr) return 0;
  start->module = ReferenceOwnModule();
  const uintptr_t handle = _beginthreadex(nullptr, 0, RunThread, start, 0, nullptr);
  if (handle == 0) {
    if (start->module != nullptr) FreeLibrary(start->module);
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

void LeaveThread(ThreadHandle& thread) {
  if (thread.native == nullptr) return;
  const HANDLE handle = static_cast<HANDLE>(thread.native);
  thread.native = nullptr;
  CloseHandle(handle);
}

}  // namespace kvr::platform
