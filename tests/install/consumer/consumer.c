/*
 * Makes sure an installed KVRScanSDK can be used from C: the header compiles,
 * the library links and loads, settings round-trip, and the library reaches
 * the virtual scanner (KVRSCAN_SIMULATOR=1). Exit code: failed checks.
 */
#include <KVRScanSDK.h>

#include <stdio.h>

static int failures = 0;

static void Expect(int condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "consumer: FAILED: %s\n", what);
    ++failures;
  }
}

int main(void) {
  int32_t resolution = 0, pixels = 0, lineBytes = 0, lines = 0, linesPerBlock = 0;
  Expect(SetParameter(0, 300, 10, 20, 100, 50) == 1, "SetParameter takes colour 300 dpi");
  Expect(GetParameter(&resolution, &pixels, &lineBytes, &lines, &linesPerBlock) == 1,
         "GetParameter reports the settings");
  Expect(resolution == 300 && pixels == 100 && lineBytes == 300 && lines == 50,
         "GetParameter gives back 300 dpi, 100 pixels of 3 bytes, 50 lines");
  Expect(linesPerBlock > 0 && linesPerBlock <= 1048576 / lineBytes,
         "a cache block holds at least one raw line");
  Expect(TestEntry(1) == 1, "TestEntry(1) returns 1");
  Expect(TestEntry(2) == 0, "TestEntry(2) returns 0");
  Expect(_Open() == 1, "_Open finds and initialises the virtual scanner");
  Expect(_Close() == 1, "_Close returns 1");
  return failures;
}
