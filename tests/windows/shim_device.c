/*
 * Makes sure the DLL's still-image link works against the still-image
 * driver's requests (the usbscan shim with the virtual scanner behind
 * "\\.\usbscanN"): the device search past names that do not exist or reject
 * the I/O controls, ids, TestEntry, _Open/_Close, GetKeyStatus with and
 * without a key report (the 50 ms wait and its cancel) and with an empty one,
 * CarriageHome, a probe and a descriptor answered short, and a scan with a
 * cancel, failed transfers and an unplug. After every export no handle of
 * the scanner device may be open and no request left pending.
 * Usage: shim_device [stall]   "stall": a control write that never completes,
 * ended by the library's own 60 000 ms limit (about a minute).
 * Exit code: the number of failed checks.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <KVRScanSDK.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "shim/ShimClient.h"
#include "shim/VirtualScannerDevice.h"

/* The plain-file names the test run links: they open but reject the I/O
 * controls. The shim's scanner sits after them, past names that do not exist. */
enum { kRejectingIndex = 0, kScannerIndex = 3, kLastIndex = 127 };

static int failures = 0;

static void Expect(int condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "shim_device: FAILED: %s\n", what);
    ++failures;
  }
}

static ShimState State(void) {
  ShimState state;
  memset(&state, 0xFF, sizeof state);
  Expect(ShimGetState(&state), "the shim's state can be read");
  return state;
}

/* No handle of the scanner device open, no request pending, and no request
 * of the DLL refused as malformed by the driver. */
static void ExpectIdle(const char* after) {
  const ShimState state = State();
  char what[200];
  snprintf(what, sizeof what, "%s: no handle open (%u), nothing pending (%u), none refused (%u)",
           after, state.openHandles, state.pending, state.rejected);
  Expect(state.openHandles == 0 && state.pending == 0 && state.rejected == 0, what);
}

static void Fresh(uint32_t index) {
  Expect(ShimAttachScanner(index), "a fresh virtual scanner is attached");
}

static ULONGLONG Now(void) { return GetTickCount64(); }

static void CheckSearch(void) {
  ShimState before;
  Fresh(kScannerIndex);
  Expect(TestEntry(1) == 1, "TestEntry(1) finds the scanner");
  Expect(ShimLogCount("link status") == 1, "the scanner got one link-status probe");
  ExpectIdle("TestEntry");

  /* The last name of the search is found; one past it never is. */
  Fresh(kLastIndex);
  Expect(_Open() == 1, "_Open finds the scanner at usbscan127");
  Expect(State().openHandles == 1, "_Open keeps the device open");
  Expect(ShimLogCount("write bank0") > 0, "_Open initialised the controller");
  Expect(_Close() == 1, "_Close returns 1");
  ExpectIdle("_Close");
  Expect(_Close() == 1, "_Close twice returns 1");

  Fresh(kLastIndex + 1);
  before = State();
  Expect(_Open() == 0, "a scanner at usbscan128 is not found");
  Expect(State().requests == before.requests, "usbscan128 is never opened");
  ExpectIdle("_Open without a scanner");

  /* A probe answered short: the device counts as not answering and is
   * closed, and the search goes on past it (nothing found). */
  Fresh(kScannerIndex);
  Expect(ShimShortenNextRead(1), "the next register read is made short");
  Expect(_Open() == 0, "a device whose probe came back short is not taken");
  Expect(ShimLogCount("") == 1, "after the short probe the device got nothing more");
  ExpectIdle("_Open with a short probe");

  /* A device descriptor answered short is no answer: the device is skipped
   * after its probe (nothing found). */
  Fresh(kScannerIndex);
  Expect(ShimShortenNextAnswer(SHIM_SHORT_DESCRIPTOR, 2), "the next descriptor is made short");
  Expect(_Open() == 0, "a device whose descriptor came back short is not taken");
  Expect(ShimLogCount("") == 1 && ShimLogCount("link status") == 1,
         "after the short descriptor the device got nothing more");
  ExpectIdle("_Open with a short descriptor");

  /* The right vendor with another product is probed, asked for its ids and
   * skipped. */
  Expect(ShimAttachDevice(KVRSCAN_TEST_VENDOR_ID, (uint16_t)(KVRSCAN_TEST_PRODUCT_ID ^ 1), kScannerIndex),
         "a scanner with another product id is attached");
  Expect(_Open() == 0, "a device with another product id is not taken");
  Expect(ShimLogCount("") == 1 && ShimLogCount("link status") == 1,
         "the other device got the probe and nothing else");
  ExpectIdle("_Open of another product");
}

static void CheckKeyStatus(void) {
  uint8_t key = 0x5A;
  ULONGLONG start;
  ShimState before;

  Fresh(kScannerIndex);
  before = State();
  start = Now();
  Expect(GetKeyStatus(&key) == 1, "GetKeyStatus without a key report returns 1");
  {
    const ULONGLONG elapsed = Now() - start;
    Expect(elapsed >= 40 && elapsed < 2000, "GetKeyStatus waits about 50 ms for a report");
  }
  Expect(key == 0x5A, "GetKeyStatus without a report leaves the key byte alone");
  Expect(State().cancelled == before.cancelled + 1, "the unanswered key wait was cancelled");
  ExpectIdle("GetKeyStatus without a report");

  Expect(ShimPressKey(0x21, 0), "a key report is queued");
  Expect(GetKeyStatus(&key) == 1 && key == 0x21, "GetKeyStatus returns the queued key report");
  ExpectIdle("GetKeyStatus with a queued report");

  /* A wait that completes without a byte brought no report. */
  key = 0x5A;
  Expect(ShimPressKey(0x44, 0), "a key report is queued");
  Expect(ShimShortenNextAnswer(SHIM_SHORT_KEY_REPORT, 1), "the next key report is made empty");
  Expect(GetKeyStatus(&key) == 1 && key == 0x5A,
         "a key wait completed without a byte leaves the key byte alone");
  ExpectIdle("GetKeyStatus with an empty report");

  /* A report that arrives while the wait is pending completes it. */
  before = State();
  Expect(ShimPressKey(0x33, 20), "a key report is due in 20 ms");
  Expect(GetKeyStatus(&key) == 1 && key == 0x33, "GetKeyStatus takes a report that arrives");
  Expect(State().cancelled == before.cancelled, "the answered wait was not cancelled");
  ExpectIdle("GetKeyStatus with a report arriving");

  before = State();
  Expect(LoadDriver() == 1, "LoadDriver claims the lock");
  key = 0;
  Expect(GetKeyStatus(&key) == 0 && key == 255, "GetKeyStatus while the lock is held gives 255");
  Expect(State().requests == before.requests, "GetKeyStatus while held touches no device");
  FreeDriver();
}

static void CheckCarriageHome(void) {
  Fresh(kScannerIndex);
  Expect(CarriageHome() == 1, "CarriageHome returns 1");
  Expect(ShimLogCount("read 0x101") > 0, "CarriageHome read the controller status");
  ExpectIdle("CarriageHome");
}

static int32_t KVRSCAN_CALL Continue(uint32_t progress, uint16_t maximum) {
  (void)progress;
  (void)maximum;
  return 1;
}

static int32_t KVRSCAN_CALL CancelAtOnce(uint32_t progress, uint16_t maximum) {
  (void)progress;
  (void)maximum;
  return 0;
}

/* Starts a small grey scan of `lines` lines; returns the delivered line size. */
static int32_t StartSmallScan(int32_t lines, ProgressCallback callback) {
  int32_t dpi = 0, width = 0, lineBytes = 0, count = 0, perBlock = 0;
  Expect(SetParameter(1, 200, 40, 10, 300, lines) == 1, "SetParameter takes a grey scan");
  Expect(GetParameter(&dpi, &width, &lineBytes, &count, &perBlock) == 1 && lineBytes > 0,
         "GetParameter reports the line size");
  Expect(StartScan(callback) == 1, "StartScan returns 1");
  return lineBytes;
}

static void CheckScans(void) {
  enum { kLines = 40, kLongLines = 1000 };
  uint8_t* buffer = malloc((size_t)300 * kLongLines);
  int32_t got = -1;

  /* Cancel from the progress callback: result 1 and the asked count. */
  Fresh(kScannerIndex);
  StartSmallScan(kLines, CancelAtOnce);
  Expect(ReadScanData(buffer, kLines, &got, 0) == 1 && got == kLines,
         "a cancelled ReadScanData gives 1 and the asked count");
  Expect(StopScan() == 1, "StopScan after a cancel returns 1");
  ExpectIdle("a cancelled scan");

  /* One failed image read is retried: every line arrives. */
  Fresh(kScannerIndex);
  StartSmallScan(kLines, Continue);
  Expect(ShimInjectFault(KVRSIM_FAIL, KVRSIM_BULK_IN, 1, 0), "a failed bulk read is injected");
  Expect(ReadScanData(buffer, kLines, &got, 0) == 1 && got == kLines,
         "a scan with one failed image read delivers every line");
  Expect(ShimLogCount("(error)") == 1, "the one image read failed on the wire");
  Expect(StopScan() == 1, "StopScan after a retried read returns 1");
  ExpectIdle("a scan with a failed read");

  /* Every image read fails: the writer gives up, ReadScanData tells the truth. */
  Fresh(kScannerIndex);
  StartSmallScan(kLines, Continue);
  Expect(ShimInjectFault(KVRSIM_FAIL, KVRSIM_BULK_IN, 0, 0), "failing bulk reads are injected");
  got = -1;
  Expect(ReadScanData(buffer, kLines, &got, 0) == 0 && got == 0,
         "ReadScanData gives 0 and no lines when every image read fails");
  Expect(StopScan() == 1, "StopScan after failed reads returns 1");
  ExpectIdle("a scan whose reads fail");

  /* Unplugged at the second image read (blocks of 404 raw lines): the name
   * goes, ReadScanData gives 0 with the lines of the first block. */
  Fresh(kScannerIndex);
  StartSmallScan(kLongLines, Continue);
  Expect(ShimInjectFault(KVRSIM_UNPLUG, KVRSIM_BULK_IN, 2, 0), "an unplug is injected");
  got = -1;
  Expect(ReadScanData(buffer, kLongLines, &got, 0) == 0 && got > 0 && got < kLongLines,
         "ReadScanData after an unplug gives 0 and the lines read before it");
  Expect(State().named == 0, "the unplugged scanner's name is gone");
  Expect(StopScan() == 0, "StopScan after an unplug returns 0 (the pass cannot be ended)");
  ExpectIdle("a scan unplugged mid-way");
  Expect(_Open() == 0, "an unplugged scanner is not found");
  Expect(TestEntry(1) == 1, "TestEntry(1) still returns 1");
  ExpectIdle("after the unplug");
  free(buffer);
}

/* A control transfer that never completes: the library cancels it after its
 * 60 000 ms limit and the export fails; nothing stays pending. */
static void CheckStall(void) {
  ULONGLONG start, elapsed;
  ShimState before;
  Fresh(kScannerIndex);
  /* The first register write of the controller start-up. */
  Expect(ShimInjectFault(KVRSIM_STALL_FAULT, KVRSIM_CONTROL_OUT, 1, 0), "a stall is injected");
  before = State();
  start = Now();
  Expect(_Open() == 0, "_Open with a stalled register write returns 0");
  elapsed = Now() - start;
  Expect(elapsed >= 59000 && elapsed < 70000, "the stalled write was given 60 000 ms");
  Expect(State().cancelled == before.cancelled + 1, "the stalled write was cancelled");
  Expect(State().pending == 0, "nothing is left pending after the time-out");
  Expect(_Close() == 1, "_Close after the stall returns 1");
  ExpectIdle("_Close after a stall");
  printf("stalled _Open returned after %llu ms\n", (unsigned long long)elapsed);
}

int main(int argc, char** argv) {
  const char* simulator = getenv("KVRSCAN_SIMULATOR");
  if (simulator != NULL && simulator[0] != '\0') {
    fprintf(stderr, "shim_device: KVRSCAN_SIMULATOR must not be set\n");
    return 100;
  }
  if (argc > 1 && strcmp(argv[1], "stall") == 0) {
    CheckStall();
  } else {
    CheckSearch();
    CheckKeyStatus();
    CheckCarriageHome();
    CheckScans();
  }
  ShimDetach();
  return failures;
}
