// The published interface of the Windows USB still-image driver ("usbscan")
// as this library uses it: device names, I/O control codes and the two
// structures they carry.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvr::stillimage {

// Device files are this prefix plus a decimal index, formed with "%s%d".
constexpr const char* kDeviceNamePrefix = "\\\\.\\usbscan";
constexpr size_t kDeviceIndexCount = 128;  // indexes 0..127

// I/O control codes.
constexpr uint32_t IOCTL_WAIT_ON_DEVICE_EVENT = 0x80002008;
constexpr uint32_t IOCTL_READ_REGISTERS = 0x8000200C;
constexpr uint32_t IOCTL_WRITE_REGISTERS = 0x80002010;
constexpr uint32_t IOCTL_GET_DEVICE_DESCRIPTOR = 0x80002018;

// Input of the register I/O controls: one vendor control transfer with
// uOffset as wValue, uIndex as wIndex and uLength bytes of data (pbyData for
// a write; the output buffer of the I/O control for a read).
struct IO_BLOCK {
  uint32_t uOffset;
  uint32_t uLength;
  uint8_t* pbyData;
  uint32_t uIndex;
};

// Output of IOCTL_GET_DEVICE_DESCRIPTOR.
struct DEVICE_DESCRIPTOR {
  uint16_t usVendorId;
  uint16_t usProductId;
  uint16_t usBcdDevice;
  uint16_t usLanguageId;
};

#if defined(_WIN64) || defined(__x86_64__) || defined(__aarch64__)
// The 64-bit layout the driver expects: 24 bytes, 4 of them alignment after uIndex.
static_assert(sizeof(IO_BLOCK) == 24);
static_assert(offsetof(IO_BLOCK, uOffset) == 0);
static_assert(offsetof(IO_BLOCK, uLength) == 4);
static_assert(offsetof(IO_BLOCK, pbyData) == 8);
static_assert(offsetof(IO_BLOCK, uIndex) == 16);
#endif
static_assert(sizeof(DEVICE_DESCRIPTOR) == 8);
static_assert(offsetof(DEVICE_DESCRIPTOR, usVendorId) == 0);
static_assert(offsetof(DEVICE_DESCRIPTOR, usProductId) == 2);

}  // namespace kvr::stillimage
