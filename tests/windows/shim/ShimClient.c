/*
 * Sends each test request to the shim driver as one control call through Control, which opens and
 * closes its own handle, so nothing is kept here between calls. Reading the log builds on this:
 * ShimLogCount asks ShimLogLine for records 0, 1, 2 and so on until one fails.
 */
#include "ShimClient.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string.h>

#include "VirtualScannerDevice.h"

/* A failed open and a refused control both give 0; the byte count is dropped, so a shorter answer
   still counts as success. */
static int Control(DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength) {
  HANDLE control = CreateFileA(SHIM_CONTROL_NAME, GENERIC_READ | GENERIC_WRITE, 0, NULL,
                               OPEN_EXISTING, 0, NULL);
  DWORD bytes = 0;
  BOOL done;
  if (control == INVALID_HANDLE_VALUE) return 0;
  done = DeviceIoControl(control, code, (void*)in, inLength, out, outLength, &bytes, NULL);
  CloseHandle(control);
  return done ? 1 : 0;
}

int ShimAttachDevice(uint16_t vendorId, uint16_t productId, uint32_t index) {
  ShimAttach attach = {vendorId, productId, index};
  return Control(SHIM_IOCTL_ATTACH, &attach, sizeof attach, NULL, 0);
}

int ShimAttachScanner(uint32_t index) {
  return ShimAttachDevice(KVRSCAN_TEST_VENDOR_ID, KVRSCAN_TEST_PRODUCT_ID, index);
}

int ShimUnplug(void) { return Control(SHIM_IOCTL_UNPLUG, NULL, 0, NULL, 0); }

int ShimDetach(void) { return Control(SHIM_IOCTL_DETACH, NULL, 0, NULL, 0); }

int ShimInjectFault(int32_t action, int32_t kind, uint64_t nth, uint32_t shortBy) {
  ShimFault fault = {action, kind, nth, shortBy, 0};
  return Control(SHIM_IOCTL_FAULT, &fault, sizeof fault, NULL, 0);
}

int ShimPressKey(uint8_t keyByte, uint32_t delayMs) {
  ShimKey key = {delayMs, keyByte, {0, 0, 0}};
  return Control(SHIM_IOCTL_KEY, &key, sizeof key, NULL, 0);
}

int ShimShortenNextRead(uint32_t bytes) {
  return Control(SHIM_IOCTL_SHORT_ANSWER, &bytes, sizeof bytes, NULL, 0);
}

/* Shares its control code with ShimShortenNextRead, which sends 4 bytes where this sends 8, with
   the count before the kind. */
int ShimShortenNextAnswer(uint32_t kind, uint32_t bytes) {
  const uint32_t words[2] = {bytes, kind};
  return Control(SHIM_IOCTL_SHORT_ANSWER, words, sizeof words, NULL, 0);
}

int ShimGetState(ShimState* state) {
  return Control(SHIM_IOCTL_STATE, NULL, 0, state, sizeof *state);
}

int ShimClearLog(void) { return Control(SHIM_IOCTL_CLEAR_LOG, NULL, 0, NULL, 0); }

/* `text` carries the record number in and the line out, so it must hold at least 4 bytes. */
int ShimLogLine(uint32_t number, char* text, size_t size) {
  if (size < sizeof number) return 0;
  memcpy(text, &number, sizeof number);
  if (!Control(SHIM_IOCTL_LOG_LINE, text, sizeof number, text, (DWORD)size)) return 0;
  text[size - 1] = '\0';
  return 1;
}

int ShimLogCount(const char* text) {
  char line[512];
  int count = 0;
  uint32_t number;
  /* Any failure ends the count, and a record containing `text` twice counts once. */
  for (number = 0; ShimLogLine(number, line, sizeof line); ++number)
    if (strstr(line, text) != NULL) ++count;
  return count;
}
