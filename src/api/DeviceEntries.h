// The exports that open, test and close the device outside a scan: the
// open, the key status poll, the link test and the close.
#pragma once

#include <cstdint>

#include "device/Device.h"

namespace kvr {

// The export _Open: OpenDevice, then InitController at the profile's idle
// sensor resolution; the device stays open whatever the result.
int OpenScanner(Device& device);
int GetKeyStatus(Device& device, uint8_t* key);
int TestEntry(Device& device, int32_t code);
int CloseScanner(Device& device);

}  // namespace kvr
