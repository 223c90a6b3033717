// Starts and ends a programmed pass, waits for its image data and reads its
// raw lines in bulk. Lines are read whole and back to back in the pass's
// format (ProgrammedPassFormat(device)): line i of a buffer starts at
// i × format.lineBytes.
#pragma once

#include <cstdint>

#include "device/Device.h"
#include "engine/PassFormat.h"

namespace kvr {

int StartPass(Device& device);
int WaitForImageData(Device& device);
int ReadLines(Device& device, const PassFormat& format, void* buffer, int32_t count);
int ReadReorderedLines(Device& device, const PassFormat& format, void* buffer, int32_t count);
int EndPass(Device& device);

}  // namespace kvr
