/*
 * The test control channel of the usbscan shim driver: a second device,
 * "\\.\KvrScanShimControl", whose I/O controls attach a fresh virtual scanner
 * under a "\\.\usbscanN" name, unplug it (the name goes away), inject faults,
 * press the front-panel key, and read the shim's state and the scanner's
 * decoded transfer log. Shared by the driver and the test programs.
 */
#pragma once

#include <stdint.h>

#define SHIM_CONTROL_NAME "\\\\.\\KvrScanShimControl"

/* CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900 + n, METHOD_BUFFERED, FILE_ANY_ACCESS) */
#define SHIM_CONTROL_CODE(n) (0x00220000u | ((0x900u + (n)) << 2))
#define SHIM_IOCTL_ATTACH SHIM_CONTROL_CODE(0)    /* in: ShimAttach */
#define SHIM_IOCTL_UNPLUG SHIM_CONTROL_CODE(1)    /* none */
#define SHIM_IOCTL_FAULT SHIM_CONTROL_CODE(2)     /* in: ShimFault */
#define SHIM_IOCTL_KEY SHIM_CONTROL_CODE(3)       /* in: ShimKey */
#define SHIM_IOCTL_STATE SHIM_CONTROL_CODE(4)     /* out: ShimState */
#define SHIM_IOCTL_LOG_LINE SHIM_CONTROL_CODE(5)  /* in: uint32_t record number; out: text */
#define SHIM_IOCTL_CLEAR_LOG SHIM_CONTROL_CODE(6) /* none */
#define SHIM_IOCTL_DETACH SHIM_CONTROL_CODE(7)    /* none: name and scanner gone */
#define SHIM_IOCTL_SHORT_ANSWER SHIM_CONTROL_CODE(8) /* in: uint32_t bytes withheld [, uint32_t answer] */

/* A fresh virtual scanner reporting these ids, reachable as
 * "\\.\usbscan<index>" (any index, also outside 0..127). An earlier one is
 * detached first and its pending requests fail. */
typedef struct ShimAttach {
  uint16_t vendorId;
  uint16_t productId;
  uint32_t index;
} ShimAttach;

/* A fault for the virtual scanner (the KVRSIM_* action and kind values). */
typedef struct ShimFault {
  int32_t action;
  int32_t kind;
  uint64_t nth; /* 1-based among transfers of the kind from now on; 0: all */
  uint32_t shortBy;
  uint32_t reserved;
} ShimFault;

/* A key report `keyByte`, pressed after `delayMs` (0: at once); a request
 * waiting for one completes with it. */
typedef struct ShimKey {
  uint32_t delayMs;
  uint8_t keyByte;
  uint8_t reserved[3];
} ShimKey;

/* SHIM_IOCTL_SHORT_ANSWER: the next answer of the kind given (a register
 * read when only the byte count is given) that the scanner gives is
 * reported to the caller with that many bytes fewer (at least 0), as a
 * driver whose transfer came back short would report it. */
enum {
  SHIM_SHORT_REGISTER_READ = 0,
  SHIM_SHORT_KEY_REPORT = 1,     /* IOCTL_WAIT_ON_DEVICE_EVENT */
  SHIM_SHORT_DESCRIPTOR = 2,     /* IOCTL_GET_DEVICE_DESCRIPTOR */
  SHIM_SHORT_ANSWER_KINDS = 3
};

typedef struct ShimState {
  uint32_t named;        /* 1 while "\\.\usbscan<index>" exists */
  uint32_t index;
  uint32_t openHandles;  /* opens of the scanner device not yet closed */
  uint32_t pending;      /* requests left pending (stalled or waiting) */
  uint32_t cancelled;    /* pending requests ended by a cancel, in all */
  uint32_t requests;     /* requests on the scanner device, in all */
  uint32_t rejected;     /* of those, refused as malformed */
  uint32_t reserved;
} ShimState;
