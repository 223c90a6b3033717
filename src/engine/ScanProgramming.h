// Turns one ScanJob into the controller's register state for one pass and
// derives the ScanRuntime values the line reader and reordering use.
#pragma once

#include <cstdint>

#include "engine/PassFormat.h"
#include "engine/ScanJob.h"

namespace kvr {

// Values of the pass programmed last.
struct ScanRuntimeValues {
  uint32_t LineBytes = 0;
  uint8_t ChannelsMinusOne = 0;
  uint8_t SixteenBit = 0;
  uint32_t LinePeriodCount = 0;
};
extern ScanRuntimeValues ScanRuntime;

int ProgramScanPass(const ScanJob& job);
// The raw line format of the pass programmed last.
PassFormat ProgrammedPassFormat();

}  // namespace kvr
