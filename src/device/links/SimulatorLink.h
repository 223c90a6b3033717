// The link to a virtual scanner: the same vendor control, bulk and interrupt
// transfers as USB, mapped exactly as the libusb link maps them, with the
// host-side time limits applied to a device that does not answer.
#pragma once

#include <memory>

#include "device/links/Link.h"

namespace kvrsim {
class VirtualScanner;
}

namespace kvr {

std::unique_ptr<Link> MakeSimulatorLink(std::shared_ptr<kvrsim::VirtualScanner> scanner);

// A backend with the one given scanner as its only candidate.
LinkBackend& SimulatorBackendFor(std::shared_ptr<kvrsim::VirtualScanner> scanner);

// The backend of KVRSCAN_SIMULATOR: "1" puts the built-in test chart on the
// glass, any other value is the path of a PNM image. An image that cannot be
// read leaves the backend without candidates (no scanner is found). The
// virtual scanner lives until the library is unloaded, so its carriage
// position and registers persist between opens as a real device's do.
LinkBackend& EnvironmentSimulatorBackend(const char* setting);

// Forgets every virtual scanner (library reset for tests).
void ResetSimulatorBackends();

}  // namespace kvr
