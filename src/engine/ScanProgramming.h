// Turns one ScanJob into the controller's register state for one pass and
// records the pass values (Device::pass) the line reader and reordering
// use.
#pragma once

#include <cstdint>

#include "device/Device.h"
#include "engine/PassFormat.h"
#include "engine/ScanJob.h"

namespace kvr {

int ProgramScanPass(Device& device, const ScanJob& job);
// The raw line format of the pass programmed last.
PassFormat ProgrammedPassFormat(const Device& device);

}  // namespace kvr
