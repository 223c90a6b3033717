// Windows realisation of the named lock: a named mutex, created owned; the
// system destroys it with its holder's last handle, also when the holder dies.
#include "platform/NamedLock.h"

#include "platform/windows/WindowsSupport.h"

namespace kvr::platform {

NamedLockResult CreateNamedLock(const char* name, NamedLockHandle* handle) {
  HANDLE mutex = CreateMutexA(nullptr, TRUE, name);
  if (mutex == nullptr) return NamedLockResult::Failed;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // The handle opened someone else's mutex; only existence counts, so
    // nothing is waited on and the handle goes at once.
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return NamedLockResult::AlreadyExisted;
  }
  *handle = reinterpret_cast<NamedLockHandle>(mutex);
  return NamedLockResult::Created;
}

void ReleaseNamedLock(NamedLockHandle handle) {
  if (handle == kNoLock) return;
  HANDLE mutex = reinterpret_cast<HANDLE>(handle);
  // Fails harmlessly when called from a thread that does not own it (the
  // unload runs on whichever thread detaches); closing the last handle
  // destroys the mutex either way.
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

}  // namespace kvr::platform
