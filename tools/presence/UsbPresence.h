// What a front end can learn of the scanner on USB without the library:
// whether a device with the build's vendor and product ids is plugged in.
// The library's machine-wide lock is taken by every client, the virtual
// scanner's too, so a held lock alone does not tell that a USB scanner
// exists; this does, without opening or disturbing the device.
// linux/UsbPresence.cpp reads sysfs (which umockdev's testbed provides as
// well); other/UsbPresence.cpp cannot tell.
#pragma once

namespace kvrpresence {

enum class UsbPresence { Plugged, Absent, Unknown };

UsbPresence ScannerOnUsb();

}  // namespace kvrpresence
