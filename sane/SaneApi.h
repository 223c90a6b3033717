/*
 * The SANE 1.0 binary interface: types, enumerations, structures and entry
 * points as a backend exports them and a front end calls them. Plain C, so
 * the backend and the project's own front end (tests/sane) share it.
 */
#ifndef KVRSCAN_SANE_API_H
#define KVRSCAN_SANE_API_H

#ifdef __cplusplus
extern "C" {
#endif

#define SANE_CURRENT_MAJOR 1
#define SANE_CURRENT_MINOR 0
/* Packs major into bits 24 to 31, minor into 16 to 23 and build into 0 to 15. Larger values are
   masked, so build 65537 would read as 1. */
#define SANE_VERSION_CODE(major, minor, build)                                   \
  ((((SANE_Word)(major)&0xff) << 24) | (((SANE_Word)(minor)&0xff) << 16) |      \
   ((SANE_Word)(build)&0xffff))
/* The mask after the shift removes copies of the sign bit, which appear when a major of 128 or
   more makes the word negative. */
#define SANE_VERSION_MAJOR(code) ((((SANE_Word)(code)) >> 24) & 0xff)
#define SANE_VERSION_MINOR(code) ((((SANE_Word)(code)) >> 16) & 0xff)
#define SANE_VERSION_BUILD(code) (((SANE_Word)(code)) & 0xffff)

#define SANE_FALSE 0
#define SANE_TRUE 1
#define SANE_FIXED_SCALE_SHIFT 16
/* Fixed-point with 16 fraction bits, cut off toward zero: 25.4 becomes 1664614, which SANE_UNFIX
   turns into about 25.39999. Compare converted values with a tolerance. Values must stay below
   32768 to fit a 32-bit word. */
#define SANE_FIX(v) ((SANE_Word)((v) * (1 << SANE_FIXED_SCALE_SHIFT)))
#define SANE_UNFIX(v) ((double)(v) / (1 << SANE_FIXED_SCALE_SHIFT))

#define SANE_MAX_USERNAME_LEN 128
#define SANE_MAX_PASSWORD_LEN 128

typedef unsigned char SANE_Byte;
/* Bool, Int and Fixed are all this one type, so the compiler does not notice a fixed-point value
   passed where a plain integer is meant. */
typedef int SANE_Word;
typedef SANE_Word SANE_Bool;
typedef SANE_Word SANE_Int;
typedef char SANE_Char;
typedef SANE_Char *SANE_String;
typedef const SANE_Char *SANE_String_Const;
typedef void *SANE_Handle;
typedef SANE_Word SANE_Fixed;

/* These numbers cross the binary interface between separately built programs, so existing ones
   must not be renumbered. SANE_STATUS_EOF is the normal end of a frame, not a failure. */
typedef enum {
  SANE_STATUS_GOOD = 0,
  SANE_STATUS_UNSUPPORTED = 1,
  SANE_STATUS_CANCELLED = 2,
  SANE_STATUS_DEVICE_BUSY = 3,
  SANE_STATUS_INVAL = 4,
  SANE_STATUS_EOF = 5,
  SANE_STATUS_JAMMED = 6,
  SANE_STATUS_NO_DOCS = 7,
  SANE_STATUS_COVER_OPEN = 8,
  SANE_STATUS_IO_ERROR = 9,
  SANE_STATUS_NO_MEM = 10,
  SANE_STATUS_ACCESS_DENIED = 11,
  SANE_STATUS_WARMING_UP = 12,
  SANE_STATUS_HW_LOCKED = 13
} SANE_Status;

/* Decides how the untyped value pointer of sane_control_option is read. A group is a heading
   without a value, and a button carries none. */
typedef enum {
  SANE_TYPE_BOOL = 0,
  SANE_TYPE_INT = 1,
  SANE_TYPE_FIXED = 2,
  SANE_TYPE_STRING = 3,
  SANE_TYPE_BUTTON = 4,
  SANE_TYPE_GROUP = 5
} SANE_Value_Type;

typedef enum {
  SANE_UNIT_NONE = 0,
  SANE_UNIT_PIXEL = 1,
  SANE_UNIT_BIT = 2,
  SANE_UNIT_MM = 3,
  SANE_UNIT_DPI = 4,
  SANE_UNIT_PERCENT = 5,
  SANE_UNIT_MICROSECOND = 6
} SANE_Unit;

/* Tells which member of the descriptor's constraint union is valid; with NONE, none of them may be
   read. */
typedef enum {
  SANE_CONSTRAINT_NONE = 0,
  SANE_CONSTRAINT_RANGE = 1,
  SANE_CONSTRAINT_WORD_LIST = 2,
  SANE_CONSTRAINT_STRING_LIST = 3
} SANE_Constraint_Type;

typedef enum {
  SANE_ACTION_GET_VALUE = 0,
  SANE_ACTION_SET_VALUE = 1,
  SANE_ACTION_SET_AUTO = 2
} SANE_Action;

/* Gray and RGB deliver the image in one frame, whereas red, green and blue each carry a single
   channel in a frame of their own. */
typedef enum {
  SANE_FRAME_GRAY = 0,
  SANE_FRAME_RGB = 1,
  SANE_FRAME_RED = 2,
  SANE_FRAME_GREEN = 3,
  SANE_FRAME_BLUE = 4
} SANE_Frame;

/* Capability bits of an option descriptor. */
#define SANE_CAP_SOFT_SELECT (1 << 0)
#define SANE_CAP_HARD_SELECT (1 << 1)
#define SANE_CAP_SOFT_DETECT (1 << 2)
#define SANE_CAP_EMULATED (1 << 3)
#define SANE_CAP_AUTOMATIC (1 << 4)
#define SANE_CAP_INACTIVE (1 << 5)
#define SANE_CAP_ADVANCED (1 << 6)
/* The bit marks inactivity, so the test is inverted. Settable is a separate question: a cap of 37
   has SOFT_SELECT, SOFT_DETECT and INACTIVE set, so it passes the settable test and fails this
   one. Callers need both before setting a value. */
#define SANE_OPTION_IS_ACTIVE(cap) (((cap)&SANE_CAP_INACTIVE) == 0)
#define SANE_OPTION_IS_SETTABLE(cap) (((cap)&SANE_CAP_SOFT_SELECT) != 0)

/* Bits sane_control_option reports through *info. */
#define SANE_INFO_INEXACT (1 << 0)
/* The bits combine: 5 means the value was rounded and the scan parameters changed. */
#define SANE_INFO_RELOAD_OPTIONS (1 << 1)
#define SANE_INFO_RELOAD_PARAMS (1 << 2)

/* The strings are borrowed. In this backend the name points into a DeviceRecord, so it lives as
   long as the device list. */
typedef struct {
  SANE_String_Const name;
  SANE_String_Const vendor;
  SANE_String_Const model;
  SANE_String_Const type;
} SANE_Device;

typedef struct {
  SANE_Word min;
  SANE_Word max;
  /* The step between allowed values counted from min; 0 means no step. For a fixed-point option
     all three fields are fixed-point as well. */
  SANE_Word quant;
} SANE_Range;

typedef struct {
  SANE_String_Const name;
  SANE_String_Const title;
  SANE_String_Const desc;
  SANE_Value_Type type;
  SANE_Unit unit;
  /* Counted in bytes, not elements: four words take 16 with a 4-byte int, and a string's size
     includes its terminating NUL. */
  SANE_Int size;
  SANE_Int cap;
  SANE_Constraint_Type constraint_type;
  union {
    /* Ends with a null pointer, unlike word_list, whose first word holds the number of values that
       follow. */
    const SANE_String_Const *string_list;
    const SANE_Word *word_list;
    const SANE_Range *range;
  } constraint;
} SANE_Option_Descriptor;

typedef struct {
  SANE_Frame format;
  SANE_Bool last_frame;
  /* A reader must step by this and not by a width it works out itself: 10 pixels at depth 1 need 2
     bytes, and 100 RGB pixels at depth 8 need 300. */
  SANE_Int bytes_per_line;
  SANE_Int pixels_per_line;
  /* May be -1 when the height is not known in advance; the reader then goes on until EOF. */
  SANE_Int lines;
  SANE_Int depth;
} SANE_Parameters;

typedef void (*SANE_Auth_Callback)(SANE_String_Const resource, SANE_Char *username,
                                   SANE_Char *password);

/* The fourteen entry points, as their function types: the meta-backend and
 * the project's front end look them up by name and call them through these. */
typedef SANE_Status (*SANE_Init_Function)(SANE_Int *version_code, SANE_Auth_Callback authorize);
typedef void (*SANE_Exit_Function)(void);
/* Three levels of pointer: the backend stores the address of its own null-terminated array in the
   caller's variable. */
typedef SANE_Status (*SANE_Get_Devices_Function)(const SANE_Device ***device_list,
                                                 SANE_Bool local_only);
typedef SANE_Status (*SANE_Open_Function)(SANE_String_Const name, SANE_Handle *handle);
typedef void (*SANE_Close_Function)(SANE_Handle handle);
typedef const SANE_Option_Descriptor *(*SANE_Get_Option_Descriptor_Function)(SANE_Handle handle,
                                                                              SANE_Int option);
typedef SANE_Status (*SANE_Control_Option_Function)(SANE_Handle handle, SANE_Int option,
                                                    SANE_Action action, void *value,
                                                    SANE_Int *info);
typedef SANE_Status (*SANE_Get_Parameters_Function)(SANE_Handle handle, SANE_Parameters *params);
typedef SANE_Status (*SANE_Start_Function)(SANE_Handle handle);
/* A good status may come with fewer bytes than max_length, so callers loop and use *length. */
typedef SANE_Status (*SANE_Read_Function)(SANE_Handle handle, SANE_Byte *data,
                                          SANE_Int max_length, SANE_Int *length);
typedef void (*SANE_Cancel_Function)(SANE_Handle handle);
typedef SANE_Status (*SANE_Set_Io_Mode_Function)(SANE_Handle handle, SANE_Bool non_blocking);
typedef SANE_Status (*SANE_Get_Select_Fd_Function)(SANE_Handle handle, SANE_Int *fd);
typedef SANE_String_Const (*SANE_Strstatus_Function)(SANE_Status status);

#ifdef __cplusplus
}
#endif

#endif /* KVRSCAN_SANE_API_H */
