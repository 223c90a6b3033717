// Starts and ends a programmed pass, waits for its image data and reads its
// raw lines in bulk. Lines are read whole and back to back: line i of a
// buffer starts at i × ScanRuntime.LineBytes.
#pragma once

#include <cstdint>

namespace kvr {

int StartPass();
int WaitForImageData();
int ReadLines(void* buffer, int32_t count);
int ReadReorderedLines(void* buffer, int32_t count);
int EndPass();

}  // namespace kvr
