// The exports that need nothing beyond the device link: the key status
// poll, the link test and the close.
#pragma once

#include <cstdint>

#include "device/Device.h"

namespace kvr {

int GetKeyStatus(Device& device, uint8_t* key);
int TestEntry(Device& device, int32_t code);
int CloseScanner(Device& device);

}  // namespace kvr
