// Chooses how the library reaches a scanner: a virtual scanner attached by a
// test, the virtual scanner named by KVRSCAN_SIMULATOR, or the platform's USB.
#pragma once

#include <memory>

#include "device/links/Link.h"

namespace kvrsim {
class VirtualScanner;
}

namespace kvr {

// The backend for the next device search.
LinkBackend& CurrentBackend();

// The platform's USB backend (libusb, or the still-image driver on Windows).
LinkBackend& PlatformUsbBackend();

// Time limit of the libusb link's transfers, shortened by tests that let a
// transfer run out through the real libusb (whose timer the fake clock does
// not reach); 0 restores 60 000 ms.
void SetUsbTransferLimitForTests(uint32_t limitMs);

// Attaches a virtual scanner of the caller's (tests): device searches then
// find only it. Null detaches and returns to the environment's choice.
void AttachVirtualScanner(std::shared_ptr<kvrsim::VirtualScanner> scanner);

// Replaces the backend of every device search (tests); null restores the
// normal choice.
void SetBackendForTests(LinkBackend* backend);

}  // namespace kvr
