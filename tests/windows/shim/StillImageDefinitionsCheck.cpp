// Checks the library's own definitions of the still-image driver's interface
// (I/O control codes, IO_BLOCK, DEVICE_DESCRIPTOR) against the mingw-w64
// DDK's usbscan.h, at compile time: a mismatch fails the Windows test build.
#include "device/links/StillImageDriver.h"

#include <cstddef>
#include <cstdint>

namespace ours = kvr::stillimage;

// Taken before usbscan.h, whose macros carry the same names.
constexpr uint32_t kOurWaitOnDeviceEvent = ours::IOCTL_WAIT_ON_DEVICE_EVENT;
// These constants hold the library's values under names the DDK macros cannot replace; a namespace
// gives no shelter from the preprocessor.
constexpr uint32_t kOurReadRegisters = ours::IOCTL_READ_REGISTERS;
constexpr uint32_t kOurWriteRegisters = ours::IOCTL_WRITE_REGISTERS;
constexpr uint32_t kOurGetDeviceDescriptor = ours::IOCTL_GET_DEVICE_DESCRIPTOR;
using OurIoBlock = ours::IO_BLOCK;
using OurDeviceDescriptor = ours::DEVICE_DESCRIPTOR;

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winioctl.h>
#include <ddk/usbscan.h>

// The cast brings the DDK macro to the constant's unsigned type, so the comparison is between like
// types.
static_assert(kOurWaitOnDeviceEvent == static_cast<uint32_t>(IOCTL_WAIT_ON_DEVICE_EVENT));
static_assert(kOurReadRegisters == static_cast<uint32_t>(IOCTL_READ_REGISTERS));
static_assert(kOurWriteRegisters == static_cast<uint32_t>(IOCTL_WRITE_REGISTERS));
static_assert(kOurGetDeviceDescriptor == static_cast<uint32_t>(IOCTL_GET_DEVICE_DESCRIPTOR));

// Unqualified IO_BLOCK is the DDK's structure here. Callers pass this block as raw bytes, so a
// shifted member would be read as another one.
static_assert(sizeof(OurIoBlock) == sizeof(IO_BLOCK));
static_assert(offsetof(OurIoBlock, uOffset) == offsetof(IO_BLOCK, uOffset));
static_assert(offsetof(OurIoBlock, uLength) == offsetof(IO_BLOCK, uLength));
static_assert(offsetof(OurIoBlock, pbyData) == offsetof(IO_BLOCK, pbyData));
static_assert(offsetof(OurIoBlock, uIndex) == offsetof(IO_BLOCK, uIndex));
// Equal offsets alone can hide a narrower member: in a 64-bit build a 2-byte uIndex would leave
// the total size the same, because padding before the end fills the gap.
static_assert(sizeof(OurIoBlock::uOffset) == sizeof(IO_BLOCK::uOffset));
static_assert(sizeof(OurIoBlock::uLength) == sizeof(IO_BLOCK::uLength));
static_assert(sizeof(OurIoBlock::uIndex) == sizeof(IO_BLOCK::uIndex));

// Size alone would miss two exchanged members of equal width, such as vendor and product id, so
// the offsets are compared too.
static_assert(sizeof(OurDeviceDescriptor) == sizeof(DEVICE_DESCRIPTOR));
static_assert(offsetof(OurDeviceDescriptor, usVendorId) == offsetof(DEVICE_DESCRIPTOR, usVendorId));
static_assert(offsetof(OurDeviceDescriptor, usProductId) ==
              offsetof(DEVICE_DESCRIPTOR, usProductId));
static_assert(offsetof(OurDeviceDescriptor, usBcdDevice) ==
              offsetof(DEVICE_DESCRIPTOR, usBcdDevice));
static_assert(offsetof(OurDeviceDescriptor, usLanguageId) ==
              offsetof(DEVICE_DESCRIPTOR, usLanguageId));
