// The name-based identity of this service: a UUID that stays the same
// across restarts (clients key their device lists on it) and the serial
// number shown with it, both from the machine's id and the service name.
#pragma once

#include <string>

namespace kvrscand {

// A UUID (version 8, name-based by FNV-1a hashes) of `machineId` and `name`.
std::string StableUuid(const std::string& machineId, const std::string& name);

// /etc/machine-id, else the host name.
std::string MachineId();

}  // namespace kvrscand
