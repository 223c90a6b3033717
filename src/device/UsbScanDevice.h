// The library's single link to the scanner: finds it by its USB ids, opens
// it and carries the vendor control, bulk and interrupt transfers. Every
// operation returns 1 for success and 0 for failure.
#pragma once

#include <cstdint>

#include "device/Device.h"
#include "device/ScannerIds.h"

namespace kvr {

// Searches the candidates of the current backend in order and keeps the
// first that answers the link-status probe (command 0x8E, argument 0, one
// byte) and reports both ids. Returns 0, with the link closed, when none does.
int OpenDevice(Device& device, uint16_t vendorId, uint16_t productId);
// Closes the link if open. Always 1.
int CloseDevice(Device& device);
bool DeviceIsOpen(const Device& device);

// One vendor control transfer from the device, then the 50 µs pause, also
// after a failure.
int ControlRead(Device& device, uint16_t command, uint16_t argument, uint16_t length,
                uint8_t* buffer);
int ControlWrite(Device& device, uint16_t command, uint16_t argument, uint16_t length,
                 const uint8_t* data);
int BulkRead(Device& device, uint8_t* buffer, uint32_t count);
// Bytes the last BulkRead took from the device although it failed; 0 after
// one that succeeded or moved nothing, and while the link is closed.
uint32_t PartialBulkReadBytes(const Device& device);
int BulkWrite(Device& device, const uint8_t* data, uint32_t count);
// Waits up to 50 ms for a report on the interrupt pipe; on 0 the first byte
// of the buffer is 0.
int WaitKeyReport(Device& device, uint8_t* buffer, uint32_t length);

}  // namespace kvr
