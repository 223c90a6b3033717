// The machine-wide instance lock that lets one client at a time claim the
// scanner. Existence-based: held while the named lock exists.
#pragma once

#include "platform/NamedLock.h"

namespace kvr {

constexpr const char* kInstanceLockName = "Global\\NQ44715C2E9A41-7D03-4F6B-A1C8-3E90B4D72F16";

struct InstanceLock {
  platform::NamedLockHandle handle = platform::kNoLock;
};

// Claims into `record`: 0 when it already holds a handle, when the lock
// exists anywhere on the machine, or when it cannot be created.
int ClaimLock(InstanceLock& record);
// Releases `record` if it holds a handle. Always 1.
int ReleaseLock(InstanceLock& record);

// Tests running side by side use a lock name of their own; null restores
// the real name.
void SetInstanceLockNameForTests(const char* name);

int LoadDriver();
int FreeDriver();

}  // namespace kvr
