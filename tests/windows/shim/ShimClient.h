/*
 * Test-side access to the usbscan shim driver's control channel
 * (ShimControl.h): one function per control, each returning 1 on success.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ShimControl.h"

/* Attaches a fresh virtual scanner with these ids as "\\.\usbscan<index>". */
int ShimAttachDevice(uint16_t vendorId, uint16_t productId, uint32_t index);
/* The same with the build's scanner ids. */
int ShimAttachScanner(uint32_t index);
int ShimUnplug(void);
int ShimDetach(void);
/* action, kind: the KVRSIM_* values of VirtualScannerDevice.h. */
int ShimInjectFault(int32_t action, int32_t kind, uint64_t nth, uint32_t shortBy);
int ShimPressKey(uint8_t keyByte, uint32_t delayMs);
/* The next register read is reported `bytes` short. */
int ShimShortenNextRead(uint32_t bytes);
/* The next answer of `kind` (SHIM_SHORT_*) is reported `bytes` short. */
int ShimShortenNextAnswer(uint32_t kind, uint32_t bytes);
int ShimGetState(ShimState* state);
int ShimClearLog(void);
/* Record `number` of the decoded transfer log as a line of text (see
 * KvrSimLogLine); 0 when there is no such record. */
int ShimLogLine(uint32_t number, char* text, size_t size);
/* Records in the log whose line contains `text`. */
int ShimLogCount(const char* text);
