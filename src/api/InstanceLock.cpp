/*
 * Claims and releases one named lock through a caller-held record, whose handle decides whether
 * either call acts.
 */
#include "api/InstanceLock.h"

#include "api/Library.h"

namespace kvr {

namespace {
const char* g_lockName = kInstanceLockName;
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
    // Without this reset a second release would pass the old handle again, and ClaimLock would
    // keep refusing the record.
    record.handle = platform::kNoLock;
  }
  return 1;
}

void SetInstanceLockNameForTests(const char* name) {
  // Only the pointer is kept, so the string must outlive later claims.
  g_lockName = name ? name : kInstanceLockName;
}

// The library object holds the module's claim; its destruction at unload
// releases it.
int LoadDriver() { return ClaimLock(TheLibrary().lock); }

int FreeDriver() { return ReleaseLock(TheLibrary().lock); }

}  // namespace kvr
