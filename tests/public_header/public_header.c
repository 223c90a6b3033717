/* Compiled as C: the public header stands alone, and a C host links against
 * the shared library with nothing but it. Without a scanner (no simulator set)
 * the device-free calls behave as documented. */
#include <KVRScanSDK.h>
#include <stdio.h>
#include <stdlib.h>

static int32_t KVRSCAN_CALL on_progress(uint32_t progress, uint16_t maximum) {
  return progress <= maximum;
}

int main(void) {
  ProgressCallback callback = on_progress;
  int32_t resolution = 0, pixels = 0, bytes = 0, lines = 0, perBlock = 0;
  (void)callback;
  if (TestEntry(0) != 0 || TestEntry(2) != 0) return 1;
  if (SetParameter(2, 300, 0, 0, 10, 10) != 0) return 2;
  if (SetParameter(0, 300, 10, 20, 100, 50) != 1) return 3;
  if (GetParameter(&resolution, &pixels, &bytes, &lines, &perBlock) != 1) return 4;
  if (resolution != 300 || pixels != 100 || bytes != 300 || lines != 50 || perBlock != 89) return 5;
  if (FreeDriver() != 1) return 6;
  puts("public header ok");
  return 0;
}
