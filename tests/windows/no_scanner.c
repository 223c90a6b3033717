/*
 * Makes sure the exports behave as documented when no scanner is attached:
 * TestEntry(1) still succeeds, GetKeyStatus and _Open fail, and the caller's
 * key byte is left alone. Under Wine the test run links two "\\.\usbscan"
 * names (0 and 64) to a plain file: they open but reject the driver's I/O
 * controls, so the search must skip them rather than hang or take them.
 * Exit code: the number of failed checks.
 */
#include <KVRScanSDK.h>

#include <stdio.h>
#include <stdlib.h>

static int failures = 0;

static void Expect(int condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "no_scanner: FAILED: %s\n", what);
    ++failures;
  }
}

int main(void) {
  const char* simulator = getenv("KVRSCAN_SIMULATOR");
  if (simulator != NULL && simulator[0] != '\0') {
    fprintf(stderr, "no_scanner: KVRSCAN_SIMULATOR must not be set\n");
    return 100;
  }
  Expect(TestEntry(1) == 1, "TestEntry(1) returns 1 without a scanner");
  Expect(TestEntry(0) == 0, "TestEntry(0) returns 0");
  Expect(TestEntry(2) == 0, "TestEntry(2) returns 0");

  uint8_t key = 0x5A;
  Expect(GetKeyStatus(&key) == 0, "GetKeyStatus returns 0 without a scanner");
  Expect(key == 0x5A, "GetKeyStatus leaves the key byte unchanged without a scanner");
  Expect(GetKeyStatus(NULL) == 0, "GetKeyStatus(NULL) returns 0");

  Expect(_Open() == 0, "_Open returns 0 without a scanner");
  Expect(_Close() == 1, "_Close returns 1");
  Expect(_Close() == 1, "_Close twice returns 1");
  Expect(CarriageHome() == 0, "CarriageHome returns 0 without a scanner");

  Expect(SetParameter(2, 300, 0, 0, 100, 100) == 0, "SetParameter refuses mode 2");
  Expect(SetParameter(1, 300, 0, 0, 100, 100) == 1, "SetParameter takes grey 300 dpi");
  Expect(StartScan(NULL) == 0, "StartScan returns 0 without a scanner");
  _Close();
  return failures;
}
