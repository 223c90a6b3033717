// Starts and ends a programmed pass, waits for its image data and reads its
// raw lines in bulk. Lines are read whole and back to back in the pass's
// format (ProgrammedPassFormat()): line i of a buffer starts at
// i × format.lineBytes.
#pragma once

#include <cstdint>

#include "engine/PassFormat.h"

namespace kvr {

int StartPass();
int WaitForImageData();
int ReadLines(const PassFormat& format, void* buffer, int32_t count);
int ReadReorderedLines(const PassFormat& format, void* buffer, int32_t count);
int EndPass();

}  // namespace kvr
