// A named machine-wide lock that exists while its holder keeps it and is
// dropped by the system when the holding process ends, also by a crash.
#pragma once

#include <cstdint>

namespace kvr::platform {

// Opaque handle of a held lock; kNoLock while none is held.
using NamedLockHandle = intptr_t;
constexpr NamedLockHandle kNoLock = 0;

enum class NamedLockResult {
  Created,         // this call created the lock and holds it
  AlreadyExisted,  // someone (this process or another) holds it; nothing is kept
  Failed,          // the lock could not be created
};

// Creates the lock `name` owned by the caller. On Created, *handle holds it.
NamedLockResult CreateNamedLock(const char* name, NamedLockHandle* handle);

// Releases and closes a held lock. Does nothing for kNoLock.
void ReleaseNamedLock(NamedLockHandle handle);

}  // namespace kvr::platform
