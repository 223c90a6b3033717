// Systems without a device list the front ends can read (Windows, other
// POSIX): whether the scanner is plugged in is not known.
#include "UsbPresence.h"

namespace kvrpresence {

UsbPresence ScannerOnUsb() { return UsbPresence::Unknown; }

}  // namespace kvrpresence
