/*
 * The virtual scanner as a DLL with a plain C interface, so that the usbscan
 * shim driver (C, no C++ run-time of its own) can import it and answer every
 * request in-process. One scanner at a time; every function is safe to call
 * from several threads (the driver's dispatch thread, its timers).
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef KVRSIM_DEVICE_BUILD
#define KVRSIM_DEVICE_API __declspec(dllexport)
#else
#define KVRSIM_DEVICE_API __declspec(dllimport)
#endif

/* What a transfer did, as the bus would report it. */
enum {
  KVRSIM_OK = 0,    /* completed; *transferred bytes moved */
  KVRSIM_ERROR = 1, /* rejected by the device, or the device is gone */
  KVRSIM_STALL = 2  /* no answer: the request stays pending */
};

/* Fault actions and transfer kinds, as the virtual scanner names them. */
enum { KVRSIM_FAIL = 0, KVRSIM_STALL_FAULT = 1, KVRSIM_DROP_TRAILER = 2, KVRSIM_SHORT_READ = 3,
       KVRSIM_UNPLUG = 4 };
enum { KVRSIM_CONTROL_IN = 0, KVRSIM_CONTROL_OUT = 1, KVRSIM_BULK_IN = 2, KVRSIM_BULK_OUT = 3,
       KVRSIM_INTERRUPT = 4, KVRSIM_ANY = 5 };

/* Replaces the scanner with a fresh one (the test chart on the glass,
 * default seed) that reports these ids. Returns 1, or 0 when it cannot be
 * made. */
KVRSIM_DEVICE_API int32_t KvrSimCreate(uint16_t vendorId, uint16_t productId);
/* Forgets the scanner: every transfer fails from now on. */
KVRSIM_DEVICE_API void KvrSimDestroy(void);

KVRSIM_DEVICE_API int32_t KvrSimControl(uint8_t requestType, uint8_t request, uint16_t value,
                                        uint16_t index, uint8_t* data, uint16_t length,
                                        uint32_t* transferred);
KVRSIM_DEVICE_API int32_t KvrSimBulkIn(uint8_t* data, uint32_t length, uint32_t* transferred);
KVRSIM_DEVICE_API int32_t KvrSimBulkOut(const uint8_t* data, uint32_t length,
                                        uint32_t* transferred);
KVRSIM_DEVICE_API int32_t KvrSimInterruptIn(uint8_t* data, uint32_t length,
                                            uint32_t* transferred);
KVRSIM_DEVICE_API int32_t KvrSimDescriptor(uint16_t* vendorId, uint16_t* productId);
KVRSIM_DEVICE_API int32_t KvrSimPlugged(void);

/* Test controls. */
KVRSIM_DEVICE_API void KvrSimInjectFault(int32_t action, int32_t kind, uint64_t nth,
                                         uint32_t shortBy);
KVRSIM_DEVICE_API void KvrSimClearFaults(void);
KVRSIM_DEVICE_API void KvrSimUnplug(void);
KVRSIM_DEVICE_API void KvrSimPressKey(uint8_t keyByte);
/* Records in the decoded transfer log. */
KVRSIM_DEVICE_API uint32_t KvrSimLogCount(void);
/* Writes record `number` (0-based) as one line of text, NUL-terminated and
 * cut to `size`: kind, bmRequestType, bRequest, wValue, wIndex, length,
 * status, bytes moved, then the decoding. Returns the length of the whole
 * line, or 0 when there is no such record. */
KVRSIM_DEVICE_API uint32_t KvrSimLogLine(uint32_t number, char* text, uint32_t size);
KVRSIM_DEVICE_API void KvrSimClearLog(void);

#ifdef __cplusplus
}
#endif
