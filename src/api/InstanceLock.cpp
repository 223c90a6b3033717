#include "api/InstanceLock.h"

#include "platform/LibraryUnload.h"

namespace kvr {

InstanceLock ModuleLock;

namespace {

const char* g_lockName = kInstanceLockName;

// The library's unload releases the module's lock, nothing else.
void ReleaseAtUnload() { ReleaseLock(ModuleLock); }

}  // namespace

int ClaimLock(InstanceLock& record) {
  if (record.handle != platform::kNoLock) return 0;
  platform::NamedLockHandle handle = platform::kNoLock;
  if (platform::CreateNamedLock(g_lockName, &handle) != platform::NamedLockResult::Created)
    return 0;
  record.handle = handle;
  return 1;
}

int ReleaseLock(InstanceLock& record) {
  if (record.handle != platform::kNoLock) {
    platform::ReleaseNamedLock(record.handle);
    record.handle = platform::kNoLock;
  }
  return 1;
}

void SetInstanceLockNameForTests(const char* name) {
  g_lockName = name ? name : kInstanceLockName;
}

int LoadDriver() {
  platform::OnLibraryUnload(ReleaseAtUnload);
  return ClaimLock(ModuleLock);
}

int FreeDriver() { return ReleaseLock(ModuleLock); }

}  // namespace kvr
