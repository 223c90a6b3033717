// The exports that need nothing beyond the device link: the key status
// poll, the link test and the close.
#pragma once

#include <cstdint>

namespace kvr {

int GetKeyStatus(uint8_t* key);
int TestEntry(int32_t code);
int CloseScanner();

}  // namespace kvr
