/*
 * A SANE front end of the project's own: loads the backend with dlopen and
 * finds its entry points as sane_kvrscan_* (as the meta-backend does), then
 * runs one conformance case per invocation:
 *
 *   sane_frontend BACKEND.so CASE
 *
 * Every case works in a private temporary folder (kvrscan.conf, through
 * SANE_CONFIG_DIR, and the library's cache file, through TMPDIR) and scans the
 * virtual scanner. Whole scans are compared byte for byte with the same area
 * scanned through the library's own exports, which this program links.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <math.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "DocumentFile.h"
#include "KVRScanSDK.h"
#include "SaneApi.h"

/* ---------------------------------------------------------------- basics */

static const char *g_case = "";

/* Ends through exit, so the atexit handler still removes the private folder when the parent fails.
   In a child made by InFreshProcess the same call gives status 1, which the parent turns into its
   own failure. */
static void Fail(const char *format, ...) {
  va_list args;
  va_start(args, format);
  fprintf(stderr, "FAIL [%s]: ", g_case);
  vfprintf(stderr, format, args);
  fprintf(stderr, "\n");
  va_end(args);
  exit(1);
}

/* The message arguments are evaluated only when the condition is false, so they may call the
   backend again, as the strstatus and GetWord arguments do. The do/while makes it one statement,
   which lets it stand as the body of a for or if without braces. */
#define CHECK(condition, ...)      \
  do {                             \
    if (!(condition)) Fail(__VA_ARGS__); \
  } while (0)

/* Monotonic time, so a change of the system clock cannot upset the time limits; only differences
   between two calls have a meaning. */
static double NowSeconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

/* nanosleep writes the time still left back into t when a signal interrupts it, so the loop sleeps
   just the remainder. 1500 ms becomes 1 s and 500 000 000 ns. */
static void SleepMs(int ms) {
  struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

/* The fourteen entry points, found by their sane_kvrscan_* names. */
typedef struct {
  SANE_Init_Function init;
  SANE_Exit_Function exit;
  SANE_Get_Devices_Function get_devices;
  SANE_Open_Function open;
  SANE_Close_Function close;
  SANE_Get_Option_Descriptor_Function get_option_descriptor;
  SANE_Control_Option_Function control_option;
  SANE_Get_Parameters_Function get_parameters;
  SANE_Start_Function start;
  SANE_Read_Function read;
  SANE_Cancel_Function cancel;
  SANE_Set_Io_Mode_Function set_io_mode;
  SANE_Get_Select_Fd_Function get_select_fd;
  SANE_Strstatus_Function strstatus;
} Backend;

/* Filled once by main and global because the signal handler and the cancelling thread need it.
   Forked children inherit the loaded library at the same addresses, so the pointers hold there
   too. */
static Backend be;

static void *Lookup(void *library, const char *backendName, const char *entry) {
  char symbol[128];
  snprintf(symbol, sizeof symbol, "sane_%s_%s", backendName, entry);
  void *address = dlsym(library, symbol);
  /* sane-airscan exports its status texts only under the plain name. */
  if (address == NULL && strcmp(backendName, "airscan") == 0 && strcmp(entry, "strstatus") == 0)
    address = dlsym(library, "sane_strstatus");
  CHECK(address != NULL, "%s not exported", symbol);
  return address;
}

/* Stores each address through a void ** because ISO C defines no conversion from void * to a
   function pointer; this is the usual form for dlsym. The library is never closed, so the pointers
   stay valid until the process ends. */
static void LoadBackend(const char *path, const char *backendName, Backend *b) {
  /* RTLD_NOW resolves the backend's functions here, so a missing one fails at load and not in the
     middle of a case. */
  void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  CHECK(library != NULL, "dlopen %s: %s", path, dlerror());
  *(void **)&b->init = Lookup(library, backendName, "init");
  *(void **)&b->exit = Lookup(library, backendName, "exit");
  *(void **)&b->get_devices = Lookup(library, backendName, "get_devices");
  *(void **)&b->open = Lookup(library, backendName, "open");
  *(void **)&b->close = Lookup(library, backendName, "close");
  *(void **)&b->get_option_descriptor = Lookup(library, backendName, "get_option_descriptor");
  *(void **)&b->control_option = Lookup(library, backendName, "control_option");
  *(void **)&b->get_parameters = Lookup(library, backendName, "get_parameters");
  *(void **)&b->start = Lookup(library, backendName, "start");
  *(void **)&b->read = Lookup(library, backendName, "read");
  *(void **)&b->cancel = Lookup(library, backendName, "cancel");
  *(void **)&b->set_io_mode = Lookup(library, backendName, "set_io_mode");
  *(void **)&b->get_select_fd = Lookup(library, backendName, "get_select_fd");
  *(void **)&b->strstatus = Lookup(library, backendName, "strstatus");
}

/* The private folder: kvrscan.conf and the library's cache file. */
static char g_folder[256];

static int RemoveEntry(const char *path, const struct stat *st, int flag, struct FTW *ftw) {
  (void)st;
  (void)flag;
  (void)ftw;
  /* A result other than 0 stops the walk. remove takes both files and empty directories, so one
     callback is enough for the whole tree. */
  return remove(path);
}

/* Set in children that leave through exit. They inherit the atexit handler, and without this flag
   the first one to finish would delete the folder with the configuration and the image the parent
   has yet to compare. */
static int g_isChild;

static void RemoveFolder(void) {
  /* FTW_DEPTH visits the contents before their directory, so that each directory is empty when its
     turn comes; FTW_PHYS does not follow symbolic links out of the folder. */
  if (g_folder[0] != '\0' && !g_isChild) nftw(g_folder, RemoveEntry, 8, FTW_DEPTH | FTW_PHYS);
}

/* Reads the old TMPDIR before replacing it, and registers the clean-up only once the folder
   exists. It has to run before the backend is initialised, as both variables steer where files are
   looked for and put. */
static void MakeFolder(void) {
  const char *base = getenv("TMPDIR");
  snprintf(g_folder, sizeof g_folder, "%s/kvrsane-XXXXXX", base && *base ? base : "/tmp");
  CHECK(mkdtemp(g_folder) != NULL, "mkdtemp: %s", strerror(errno));
  atexit(RemoveFolder);
  setenv("SANE_CONFIG_DIR", g_folder, 1);
  setenv("TMPDIR", g_folder, 1);
}

/* Mode "w" truncates, so each call replaces the whole configuration. The cases call it while the
   backend is not initialised, and the next init is the one meant to see the new text. */
static void WriteConfig(const char *text) {
  char path[320];
  snprintf(path, sizeof path, "%s/kvrscan.conf", g_folder);
  FILE *file = fopen(path, "w");
  CHECK(file != NULL, "cannot write %s", path);
  fputs(text, file);
  fclose(file);
}

static const char *const kVirtualConfig = "# the virtual scanner only\nvirtual\n";

/* Leaves the backend initialised with one open handle. The caller ends both, with close and exit,
   or with exit alone where that is what is tested. */
static SANE_Handle InitAndOpen(const char *name) {
  SANE_Int version = 0;
  CHECK(be.init(&version, NULL) == SANE_STATUS_GOOD, "sane_init");
  SANE_Handle handle = NULL;
  SANE_Status status = be.open(name, &handle);
  CHECK(status == SANE_STATUS_GOOD && handle != NULL, "sane_open(\"%s\"): %s", name,
        be.strstatus(status));
  return handle;
}

/* ------------------------------------------------------------- options */

static SANE_Int OptionIndex(SANE_Handle h, const char *name) {
  /* Starts at 1 because option 0 is the option count, whose name is empty. The loop ends at a
     match or at the first NULL descriptor, where Fail ends the process, so callers never get an
     invalid index. */
  for (SANE_Int i = 1;; ++i) {
    const SANE_Option_Descriptor *d = be.get_option_descriptor(h, i);
    if (d == NULL) Fail("no option '%s'", name);
    if (d->name != NULL && strcmp(d->name, name) == 0) return i;
  }
}

static SANE_Int SetWord(SANE_Handle h, const char *name, SANE_Word value) {
  /* With -1 all flag bits are set, so a backend that never writes info trips the checks that
     expect SANE_INFO_INEXACT to be clear or info to be 0. */
  SANE_Int info = -1;
  /* SANE lets the backend write the value it really took into the variable passed. That copy is
     dropped here, which is why the cases ask GetWord for what was kept. */
  SANE_Status status = be.control_option(h, OptionIndex(h, name), SANE_ACTION_SET_VALUE, &value, &info);
  CHECK(status == SANE_STATUS_GOOD, "set %s = %d: %s", name, value, be.strstatus(status));
  return info;
}

static SANE_Word GetWord(SANE_Handle h, const char *name) {
  SANE_Word value = 0;
  SANE_Status status = be.control_option(h, OptionIndex(h, name), SANE_ACTION_GET_VALUE, &value, NULL);
  CHECK(status == SANE_STATUS_GOOD, "get %s: %s", name, be.strstatus(status));
  return value;
}

static void SetString(SANE_Handle h, const char *name, const char *value) {
  /* control_option takes a pointer it may write through, so the constant string is copied first.
     Values are limited to 63 characters. */
  char buffer[64];
  snprintf(buffer, sizeof buffer, "%s", value);
  SANE_Status status = be.control_option(h, OptionIndex(h, name), SANE_ACTION_SET_VALUE, buffer, NULL);
  CHECK(status == SANE_STATUS_GOOD, "set %s = %s: %s", name, value, be.strstatus(status));
}

/* Sets the corners one after the other, so the backend passes through areas that make no sense:
   going from 5.5..9 mm to 100..101 mm, tl-x is 100 while br-x is still 9. Such a state has to be
   accepted here; sane_start is the place where it is refused. */
static void SetArea(SANE_Handle h, double leftMm, double topMm, double rightMm, double bottomMm) {
  SetWord(h, "tl-x", SANE_FIX(leftMm));
  SetWord(h, "tl-y", SANE_FIX(topMm));
  SetWord(h, "br-x", SANE_FIX(rightMm));
  SetWord(h, "br-y", SANE_FIX(bottomMm));
}

/* The settings of a scan, in the order a front end sets them. */
static void SetScan(SANE_Handle h, const char *mode, int depth, int dpi, double leftMm,
                    double topMm, double rightMm, double bottomMm) {
  SetString(h, "mode", mode);
  SetWord(h, "depth", depth);
  SetWord(h, "resolution", dpi);
  SetArea(h, leftMm, topMm, rightMm, bottomMm);
}

/* ------------------------------------------------------------- scanning */

typedef struct {
  /* Allocated by whoever fills the image. SaveImage frees it; an image that is not saved must be
     freed by its holder. */
  uint8_t *data;
  size_t length;
  /* Filled only for scans through the backend; ScanDirect and LoadImage leave it unset. */
  SANE_Parameters parameters;
} Image;

/* Reads a started scan to its end. sizes: the max_length of successive
 * reads, the last one repeated. Returns the status that ended it. */
static SANE_Status ReadToEnd(SANE_Handle h, const SANE_Int *sizes, int sizeCount, Image *image) {
  SANE_Parameters p;
  CHECK(be.get_parameters(h, &p) == SANE_STATUS_GOOD, "get_parameters after start");
  const size_t expected = (size_t)p.bytes_per_line * (size_t)p.lines;
  image->parameters = p;
  /* The extra byte keeps the request above zero, since malloc(0) may return NULL and would be
     taken for a lack of memory. */
  image->data = malloc(expected + 1);
  image->length = 0;
  CHECK(image->data != NULL, "out of memory");
  /* 2 MiB, which bounds the entries of sizes: the largest one in use is 1 MiB, and a bigger one
     than the buffer would let the backend write past it. */
  uint8_t *chunk = malloc(1 << 21);
  for (int call = 0;; ++call) {
    /* Sizes {1, 1, 7, 65536} give reads of 1, 1 and 7 bytes, then 65536 for every later call. */
    const SANE_Int size = sizes[call < sizeCount ? call : sizeCount - 1];
    SANE_Int length = -1;
    SANE_Status status = be.read(h, chunk, size, &length);
    if (status != SANE_STATUS_GOOD) {
      /* SANE sets the length to 0 whenever the status is not GOOD, so no data can arrive together
         with EOF or an error. */
      CHECK(length == 0, "read ended with %s but *length %d", be.strstatus(status), length);
      free(chunk);
      return status;
    }
    /* A blocking read that reports GOOD has to bring at least one byte; a length of 0 would
       otherwise keep this loop running for ever. */
    CHECK(length > 0 && length <= size, "read of %d gave length %d", size, length);
    /* Checked before the copy, because the image buffer holds one frame and hardly more. */
    CHECK(image->length + (size_t)length <= expected, "read past the frame (%zu bytes)", expected);
    memcpy(image->data + image->length, chunk, (size_t)length);
    image->length += (size_t)length;
  }
}

/* Writes a frame read to its end as the PNM file `path`. PNM keeps 16-bit
 * samples high byte first; SANE hands them over in host order. Returns 0
 * when the file cannot be written. */
static int WritePnmFrame(const char *path, const Image *image) {
  const SANE_Parameters *p = &image->parameters;
  FILE *out = fopen(path, "wb");
  if (out == NULL) return 0;
  fprintf(out, "P%c\n%d %d\n%d\n", p->format == SANE_FRAME_RGB ? '6' : '5', p->pixels_per_line,
          p->lines, p->depth == 16 ? 65535 : 255);
  int written = 1;
  if (p->depth == 16) {
    for (size_t i = 0; written && i + 1 < image->length; i += 2) {
      uint16_t sample;
      memcpy(&sample, image->data + i, sizeof sample);
      written = fputc(sample >> 8, out) != EOF && fputc(sample & 0xff, out) != EOF;
    }
  } else {
    written = fwrite(image->data, 1, image->length, out) == image->length;
  }
  return fclose(out) == 0 && written;
}

/* Needs a handle with its options set and no scan running. It takes the parameters before the
   start and compares them with those ReadToEnd saw during the scan, so a backend that only
   estimates beforehand fails here. */
static void ScanThroughBackend(SANE_Handle h, const SANE_Int *sizes, int sizeCount, Image *image) {
  SANE_Parameters before;
  CHECK(be.get_parameters(h, &before) == SANE_STATUS_GOOD, "get_parameters before start");
  SANE_Status status = be.start(h);
  CHECK(status == SANE_STATUS_GOOD, "sane_start: %s", be.strstatus(status));
  status = ReadToEnd(h, sizes, sizeCount, image);
  CHECK(status == SANE_STATUS_EOF, "scan ended with %s", be.strstatus(status));
  const SANE_Parameters *p = &image->parameters;
  CHECK(memcmp(&before, p, sizeof before) == 0,
        "parameters before start (%d x %d, %d bytes) differ from after (%d x %d, %d bytes)",
        before.pixels_per_line, before.lines, before.bytes_per_line, p->pixels_per_line, p->lines,
        p->bytes_per_line);
  CHECK(image->length == (size_t)p->bytes_per_line * (size_t)p->lines,
        "EOF after %zu of %d x %d bytes", image->length, p->bytes_per_line, p->lines);
  SANE_Int length = -1;
  uint8_t byte;
  /* The end has to be stable: one more read gives EOF again and no byte. */
  CHECK(be.read(h, &byte, 1, &length) == SANE_STATUS_EOF && length == 0, "read after EOF");
  be.cancel(h); /* as front ends do after every frame */
}

/* The same area through the twelve exports: 16-bit samples come low byte
 * first from the library, SANE hands them over in host order. */
static void ScanDirect(int32_t mode, int32_t dpi, int32_t left, int32_t top, int32_t pixels,
                       int32_t lines, Image *image) {
  /* Chooses the virtual scanner for LoadDriver, so it is set before that call. It is removed again
     at the end, which leaves the environment as main prepared it. */
  setenv("KVRSCAN_SIMULATOR", "1", 1);
  CHECK(LoadDriver() == 1, "LoadDriver for the direct scan");
  CHECK(SetParameter(mode, dpi, left, top, pixels, lines) == 1, "SetParameter");
  int32_t r, ppl, bpl, count, perBlock;
  CHECK(GetParameter(&r, &ppl, &bpl, &count, &perBlock) == 1, "GetParameter");
  CHECK(StartScan(NULL) == 1, "StartScan");
  image->length = (size_t)bpl * (size_t)count;
  image->data = malloc(image->length);
  for (int32_t done = 0; done < count;) {
    /* The last request is cut to what is left: 118 lines at 50 per block would be asked for as 50,
       50 and 18. */
    int32_t ask = count - done < perBlock ? count - done : perBlock, got = 0;
    CHECK(ReadScanData(image->data + (size_t)done * bpl, ask, &got, 0) == 1, "ReadScanData");
    /* Advances by the lines asked for: a result of 1 is taken to mean that all of them were
       delivered, and anything else has already ended the program. */
    done += ask;
  }
  StopScan();
  FreeDriver();
  unsetenv("KVRSCAN_SIMULATOR");
  /* Modes 3 and 4 are the 16-bit ones, colour and grey, as paired with their depths in
     kEqualityRows. */
  const int sixteen = mode == 3 || mode == 4;
  const uint16_t probe = 1;
  /* The first byte of a 16-bit 1 is 0 only on a big-endian host. There each pair of bytes is
     swapped, so that the direct image is in the same order as the backend's. */
  if (sixteen && *(const uint8_t *)&probe == 0) {
    for (size_t i = 0; i + 1 < image->length; i += 2) {
      uint8_t t = image->data[i];
      image->data[i] = image->data[i + 1];
      image->data[i + 1] = t;
    }
  }
}

/* Rounds to the nearest pixel: 12.5 mm at 300 dpi is 147.64, so 148. Callers convert both edges
   and subtract, which can differ from converting the width: 100 to 101 mm at 1200 dpi is 4772 -
   4724 = 48 pixels, while 1 mm alone gives 47. */
static int32_t Pixels(double mm, int dpi) { return (int32_t)lround(mm / 25.4 * dpi); }

/* The virtual scanner's noise is fixed by its seed, the pass and the line:
 * the same sequence of scans from a fresh start gives the same bytes. So each
 * image that is compared comes from a process of its own that starts with no
 * scanner opened, and writes its result to a file of the private folder. */
static void SaveImage(Image *image, const char *name) {
  char path[320];
  snprintf(path, sizeof path, "%s/%s", g_folder, name);
  FILE *file = fopen(path, "wb");
  /* fclose belongs to the check, as buffered bytes may reach the file only then and a full disk
     would show up there. After this the image is used up: its data is freed and the pointer
     cleared. */
  CHECK(file != NULL && fwrite(image->data, 1, image->length, file) == image->length &&
            fclose(file) == 0,
        "cannot write %s", path);
  free(image->data);
  image->data = NULL;
}

/* Reads a whole file back into memory that the caller frees. The spare byte keeps malloc from
   being asked for 0 bytes when the file is empty. */
static void LoadImage(const char *name, Image *image) {
  char path[320];
  snprintf(path, sizeof path, "%s/%s", g_folder, name);
  FILE *file = fopen(path, "rb");
  CHECK(file != NULL, "no image %s", name);
  fseek(file, 0, SEEK_END);
  image->length = (size_t)ftell(file);
  fseek(file, 0, SEEK_SET);
  image->data = malloc(image->length + 1);
  CHECK(fread(image->data, 1, image->length, file) == image->length, "cannot read %s", name);
  fclose(file);
}

/* Runs body(arg) in a child process and fails unless it succeeds. */
static void InFreshProcess(void (*body)(const void *), const void *arg) {
  /* Text still in the buffer would be copied into the child by fork and printed a second time when
     the child exits. */
  fflush(stdout);
  pid_t child = fork();
  CHECK(child >= 0, "fork");
  if (child == 0) {
    /* Set before body runs, because a CHECK that fails in there leaves through exit and would
       otherwise take the folder with it. */
    g_isChild = 1;
    body(arg);
    exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  /* A child killed by a signal has no exit status, so both conditions are needed to catch a crash
     as well as a failed check. */
  CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0, "a child process failed (status %#x)", status);
}

static void ExpectSameImages(const char *first, const char *second, const char *what) {
  Image a, b;
  LoadImage(first, &a);
  LoadImage(second, &b);
  size_t differ = 0;
  while (differ < a.length && differ < b.length && a.data[differ] == b.data[differ]) ++differ;
  /* The loop stops at the first difference or at the end of the shorter image. With 100 bytes
     against 120 that agree so far, differ is 100, and it is the comparison of lengths that reports
     the fault. */
  CHECK(a.length == b.length && differ == a.length,
        "%s: %zu bytes against %zu, first difference at byte %zu", what, a.length, b.length, differ);
  free(a.data);
  free(b.data);
}

/* ---------------------------------------------------------------- cases */

static int g_authCalls;
/* Does nothing but count. CaseInit passes it in one of its rounds and expects the count to stay 0. */
static void Authorize(SANE_String_Const resource, SANE_Char *user, SANE_Char *password) {
  (void)resource;
  (void)user;
  (void)password;
  ++g_authCalls;
}

/* init with and without an auth callback, the version code, calls before
 * init, init/exit repeated, the status texts. */
static void CaseInit(void) {
  WriteConfig(kVirtualConfig);
  const SANE_Device **list = NULL;
  SANE_Handle h = NULL;
  /* Has to come before the first init of this process; the backend must refuse the call and leave
     the handle NULL. */
  CHECK(be.get_devices(&list, SANE_FALSE) == SANE_STATUS_INVAL, "get_devices before init");
  CHECK(be.open("", &h) == SANE_STATUS_INVAL && h == NULL, "open before init");
  /* Rounds 0 and 2 pass no callback, round 1 passes Authorize. Three rounds show that exit leaves
     a state from which init, listing and opening work again. */
  for (int round = 0; round < 3; ++round) {
    SANE_Int version = 0;
    CHECK(be.init(&version, round % 2 ? Authorize : NULL) == SANE_STATUS_GOOD, "init %d", round);
    CHECK(SANE_VERSION_MAJOR(version) == 1 && SANE_VERSION_MINOR(version) == 0,
          "version code %#x", version);
    CHECK(be.get_devices(&list, SANE_TRUE) == SANE_STATUS_GOOD && list[0] != NULL, "devices");
    CHECK(be.open("", &h) == SANE_STATUS_GOOD, "open");
    be.close(h);
    be.exit();
    be.exit(); /* a second exit does nothing */
  }
  CHECK(be.init(NULL, NULL) == SANE_STATUS_GOOD, "init without a version pointer");
  be.exit();
  CHECK(g_authCalls == 0, "the backend needs no authorisation");
  /* Walks the status codes as consecutive numbers from GOOD to HW_LOCKED and wants a text that is
     not empty for each. */
  for (int s = SANE_STATUS_GOOD; s <= SANE_STATUS_HW_LOCKED; ++s)
    CHECK(be.strstatus((SANE_Status)s) != NULL && be.strstatus((SANE_Status)s)[0] != '\0',
          "strstatus(%d)", s);
}

/* Relies on the NULL pointer that ends a SANE device list; an empty list gives 0. */
static int ListHas(const SANE_Device **list, const char *name) {
  for (; *list != NULL; ++list)
    if (strcmp((*list)->name, name) == 0) return 1;
  return 0;
}

/* Which devices the configuration and the environment offer, their records,
 * and opening by name, by the meta-backend's short name and by "". */
static void CaseDevices(void) {
  const SANE_Device **list = NULL;
  SANE_Handle h = NULL;

  WriteConfig(kVirtualConfig);
  CHECK(be.init(NULL, NULL) == SANE_STATUS_GOOD, "init");
  CHECK(be.get_devices(&list, SANE_FALSE) == SANE_STATUS_GOOD, "get_devices");
  CHECK(list[0] != NULL && list[1] == NULL, "one device expected");
  CHECK(strcmp(list[0]->name, "kvrscan:virtual") == 0, "name %s", list[0]->name);
  CHECK(strcmp(list[0]->type, "flatbed scanner") == 0, "type %s", list[0]->type);
  CHECK(strstr(list[0]->model, "NQ4471") != NULL && list[0]->vendor[0] != '\0', "vendor/model");
  /* The full name, the name without the backend's prefix, and the empty name, which asks for the
     first device. Each handle is closed before the next open, since a second one would be refused
     as busy. */
  const char *names[] = {"kvrscan:virtual", "virtual", ""};
  for (int i = 0; i < 3; ++i) {
    CHECK(be.open(names[i], &h) == SANE_STATUS_GOOD, "open \"%s\"", names[i]);
    be.close(h);
  }
  CHECK(be.open("kvrscan:nothing", &h) == SANE_STATUS_INVAL, "unknown name");
  /* A name the configuration does not offer is INVAL. Further down the same name, once configured,
     gives IO_ERROR because no scanner answers; the two results tell the cases apart. */
  CHECK(be.open("kvrscan:usb", &h) == SANE_STATUS_INVAL, "usb is not configured");
  CHECK(getenv("KVRSCAN_SIMULATOR") == NULL || strcmp(getenv("KVRSCAN_SIMULATOR"), "1") == 0, "env");
  be.exit();
  /* main removed the variable, so absent is the state to return to. The step with the variable
     set, further down, checks the other direction: a value that was there before init has to
     survive exit. */
  CHECK(getenv("KVRSCAN_SIMULATOR") == NULL, "sane_exit puts KVRSCAN_SIMULATOR back");

  /* usb only, and no scanner on USB here. */
  WriteConfig("usb\n");
  CHECK(be.init(NULL, NULL) == SANE_STATUS_GOOD, "init");
  /* Needs a machine on which no matching scanner is reachable over USB; with one attached, the
     list would not be empty. */
  CHECK(be.get_devices(&list, SANE_FALSE) == SANE_STATUS_GOOD && list[0] == NULL,
        "no scanner answers, the list is empty");
  CHECK(be.open("", &h) == SANE_STATUS_INVAL, "open \"\" without a device");
  CHECK(be.open("kvrscan:usb", &h) == SANE_STATUS_IO_ERROR, "open of a scanner that is not there");
  be.exit();

  /* The environment's virtual scanner beside usb, and a document path. */
  setenv("KVRSCAN_SIMULATOR", "1", 1);
  CHECK(be.init(NULL, NULL) == SANE_STATUS_GOOD, "init");
  CHECK(be.get_devices(&list, SANE_FALSE) == SANE_STATUS_GOOD, "get_devices");
  CHECK(ListHas(list, "kvrscan:virtual") && !ListHas(list, "kvrscan:usb"),
        "KVRSCAN_SIMULATOR adds the virtual scanner; usb still finds nothing");
  be.exit();
  CHECK(getenv("KVRSCAN_SIMULATOR") && strcmp(getenv("KVRSCAN_SIMULATOR"), "1") == 0,
        "sane_exit keeps the process's KVRSCAN_SIMULATOR");
  unsetenv("KVRSCAN_SIMULATOR");

  WriteConfig("virtual /nonexistent/page.pnm\n");
  CHECK(be.init(NULL, NULL) == SANE_STATUS_GOOD, "init");
  CHECK(be.get_devices(&list, SANE_FALSE) == SANE_STATUS_GOOD && list[0] == NULL,
        "a virtual scanner without its document does not answer");
  be.exit();

  /* No configuration at all: usb. */
  char path[320];
  snprintf(path, sizeof path, "%s/kvrscan.conf", g_folder);
  /* Removes the file itself, since an empty configuration would be a different case from none.
     IO_ERROR, and not INVAL, then shows that the usb device is known without being configured. */
  remove(path);
  CHECK(be.init(NULL, NULL) == SANE_STATUS_GOOD, "init");
  CHECK(be.open("kvrscan:usb", &h) == SANE_STATUS_IO_ERROR, "usb is the default device");
  be.exit();
}

/* Runs body with standard error going into the private folder's file `name`,
 * and returns what was written there (to be freed). */
static char *CaptureStandardError(void (*body)(const void *), const void *arg, const char *name) {
  char path[320];
  snprintf(path, sizeof path, "%s/%s", g_folder, name);
  fflush(stderr);
  const int saved = dup(2);
  const int file = open(path, O_CREAT | O_TRUNC | O_WRONLY, 0600);
  CHECK(saved >= 0 && file >= 0 && dup2(file, 2) == 2, "cannot capture standard error");
  close(file);
  body(arg);
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  Image text;
  LoadImage(name, &text);
  text.data[text.length] = '\0';
  return (char *)text.data;
}

static void ListAndOpenVirtual(const void *unused) {
  (void)unused;
  const SANE_Device **list = NULL;
  SANE_Handle h = NULL;
  CHECK(be.init(NULL, NULL) == SANE_STATUS_GOOD, "init");
  CHECK(be.get_devices(&list, SANE_FALSE) == SANE_STATUS_GOOD && list[0] == NULL,
        "a virtual scanner without a readable document is not listed");
  CHECK(be.open("kvrscan:virtual", &h) == SANE_STATUS_IO_ERROR, "open without the document");
  be.exit();
}

/* A `virtual` line whose document cannot be read: the backend's log
 * (SANE_DEBUG_KVRSCAN) names the file and the reason, at the listing and at
 * the open; without the variable it says nothing. */
static void CaseDocumentLog(void) {
  char truncated[320], missing[320], config[700];
  snprintf(truncated, sizeof truncated, "%s/short.ppm", g_folder);
  snprintf(missing, sizeof missing, "%s/missing.pnm", g_folder);
  FILE *file = fopen(truncated, "wb");
  CHECK(file != NULL, "cannot write %s", truncated);
  fputs("P6\n4 3\n255\n", file);
  for (int i = 0; i < 13; ++i) fputc(0x40, file);
  fclose(file);
  const struct {
    const char *document;
    const char *reason;
  } cases[] = {
      {truncated, "truncated: 1 of 3 rows"},
      {missing, "cannot open: No such file or directory"},
      {g_folder, "is a directory"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    snprintf(config, sizeof config, "virtual %s\n", cases[i].document);
    WriteConfig(config);
    setenv("SANE_DEBUG_KVRSCAN", "1", 1);
    char *log = CaptureStandardError(ListAndOpenVirtual, NULL, "log.txt");
    char expected[800];
    snprintf(expected, sizeof expected, "[kvrscan] kvrscan:virtual: cannot use the document '%s': %s\n",
             cases[i].document, cases[i].reason);
    const char *first = strstr(log, expected);
    CHECK(first != NULL && strstr(first + 1, expected) != NULL,
          "the log names the document at the listing and the open:\n%s", log);
    free(log);
    unsetenv("SANE_DEBUG_KVRSCAN");
    log = CaptureStandardError(ListAndOpenVirtual, NULL, "log.txt");
    CHECK(log[0] == '\0', "without SANE_DEBUG_KVRSCAN nothing is logged:\n%s", log);
    free(log);
  }
}

/* For the NULL-terminated string lists of option constraints; the comparison is exact, including
   upper and lower case. */
static int StringInList(const SANE_String_Const *list, const char *value) {
  for (; *list != NULL; ++list)
    if (strcmp(*list, value) == 0) return 1;
  return 0;
}

/* Every descriptor against the interface's rules. */
static void CaseDescriptors(void) {
  WriteConfig(kVirtualConfig);
  SANE_Handle h = InitAndOpen("kvrscan:virtual");
  const SANE_Option_Descriptor *d0 = be.get_option_descriptor(h, 0);
  CHECK(d0 != NULL && d0->name != NULL && d0->name[0] == '\0' && d0->type == SANE_TYPE_INT &&
            d0->size == (SANE_Int)sizeof(SANE_Word) && d0->cap == SANE_CAP_SOFT_DETECT,
        "option 0");
  SANE_Word count = 0;
  CHECK(be.control_option(h, 0, SANE_ACTION_GET_VALUE, &count, NULL) == SANE_STATUS_GOOD, "count");
  CHECK(count > 1, "option count %d", count);
  CHECK(be.get_option_descriptor(h, count) == NULL && be.get_option_descriptor(h, -1) == NULL,
        "no descriptor outside 0..count-1");
  CHECK(be.get_option_descriptor(NULL, 0) == NULL, "no descriptor without a handle");
  for (SANE_Int i = 1; i < count; ++i) {
    const SANE_Option_Descriptor *d = be.get_option_descriptor(h, i);
    CHECK(d != NULL && d->title != NULL && d->desc != NULL && d->name != NULL, "option %d", i);
    CHECK(d == be.get_option_descriptor(h, i), "descriptor %d moved", i);
    if (d->type == SANE_TYPE_GROUP) {
      CHECK(d->size == 0 && d->constraint_type == SANE_CONSTRAINT_NONE && d->title[0], "group %d", i);
      continue;
    }
    CHECK(d->name[0] != '\0', "option %d has no name", i);
    for (SANE_Int j = 1; j < i; ++j)
      CHECK(strcmp(be.get_option_descriptor(h, j)->name, d->name) != 0 || d->name[0] == '\0',
            "name %s twice", d->name);
    const int soft = (d->cap & SANE_CAP_SOFT_SELECT) != 0;
    CHECK(!(soft && (d->cap & SANE_CAP_HARD_SELECT)), "%s: soft and hard select", d->name);
    CHECK(!soft || (d->cap & SANE_CAP_SOFT_DETECT), "%s: settable but not readable", d->name);
    switch (d->type) {
      case SANE_TYPE_BOOL:
        CHECK(d->size == 4 && d->constraint_type == SANE_CONSTRAINT_NONE, "%s: bool", d->name);
        break;
      case SANE_TYPE_INT:
      case SANE_TYPE_FIXED:
        CHECK(d->size > 0 && d->size % 4 == 0, "%s: size %d", d->name, d->size);
        break;
      case SANE_TYPE_STRING:
        CHECK(d->constraint_type == SANE_CONSTRAINT_STRING_LIST, "%s: strings", d->name);
        break;
      default:
        Fail("%s: unexpected type %d", d->name, d->type);
    }
    if (d->constraint_type == SANE_CONSTRAINT_RANGE) {
      CHECK(d->constraint.range->min <= d->constraint.range->max && d->constraint.range->quant >= 0,
            "%s: range", d->name);
    } else if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
      CHECK(d->constraint.word_list[0] > 0, "%s: empty word list", d->name);
    } else if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST) {
      CHECK(d->constraint.string_list[0] != NULL, "%s: empty string list", d->name);
      for (const SANE_String_Const *s = d->constraint.string_list; *s; ++s)
        CHECK((SANE_Int)strlen(*s) < d->size, "%s: '%s' does not fit size %d", d->name, *s, d->size);
    }
  }
  /* The well-known options, as front ends look for them. */
  struct {
    const char *name;
    SANE_Value_Type type;
    SANE_Unit unit;
    SANE_Constraint_Type constraint;
    SANE_Int cap;
  } known[] = {
      {"mode", SANE_TYPE_STRING, SANE_UNIT_NONE, SANE_CONSTRAINT_STRING_LIST, SANE_CAP_SOFT_SELECT},
      {"depth", SANE_TYPE_INT, SANE_UNIT_BIT, SANE_CONSTRAINT_WORD_LIST, SANE_CAP_SOFT_SELECT},
      {"resolution", SANE_TYPE_INT, SANE_UNIT_DPI, SANE_CONSTRAINT_WORD_LIST, SANE_CAP_SOFT_SELECT},
      {"preview", SANE_TYPE_BOOL, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE, SANE_CAP_SOFT_SELECT},
      {"source", SANE_TYPE_STRING, SANE_UNIT_NONE, SANE_CONSTRAINT_STRING_LIST, SANE_CAP_SOFT_SELECT},
      {"tl-x", SANE_TYPE_FIXED, SANE_UNIT_MM, SANE_CONSTRAINT_RANGE, SANE_CAP_SOFT_SELECT},
      {"tl-y", SANE_TYPE_FIXED, SANE_UNIT_MM, SANE_CONSTRAINT_RANGE, SANE_CAP_SOFT_SELECT},
      {"br-x", SANE_TYPE_FIXED, SANE_UNIT_MM, SANE_CONSTRAINT_RANGE, SANE_CAP_SOFT_SELECT},
      {"br-y", SANE_TYPE_FIXED, SANE_UNIT_MM, SANE_CONSTRAINT_RANGE, SANE_CAP_SOFT_SELECT},
      {"scan", SANE_TYPE_BOOL, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE,
       SANE_CAP_SOFT_DETECT | SANE_CAP_HARD_SELECT},
  };
  for (size_t k = 0; k < sizeof known / sizeof known[0]; ++k) {
    const SANE_Option_Descriptor *d = be.get_option_descriptor(h, OptionIndex(h, known[k].name));
    CHECK(d->type == known[k].type && d->unit == known[k].unit &&
              d->constraint_type == known[k].constraint && (d->cap & known[k].cap) == known[k].cap &&
              SANE_OPTION_IS_ACTIVE(d->cap),
          "well-known option %s", known[k].name);
  }
  const SANE_Option_Descriptor *mode = be.get_option_descriptor(h, OptionIndex(h, "mode"));
  CHECK(StringInList(mode->constraint.string_list, "Color") &&
            StringInList(mode->constraint.string_list, "Gray"),
        "mode values");
  const SANE_Option_Descriptor *source = be.get_option_descriptor(h, OptionIndex(h, "source"));
  CHECK(StringInList(source->constraint.string_list, "Flatbed") &&
            StringInList(source->constraint.string_list, "Flatbed (one image per item)") &&
            !source->constraint.string_list[2],
        "source is Flatbed, as one image or one per item");
  for (const char *const *name = (const char *const[]){"swcrop", "swdeskew", NULL}; *name; ++name) {
    const SANE_Option_Descriptor *d = be.get_option_descriptor(h, OptionIndex(h, *name));
    CHECK(d->type == SANE_TYPE_BOOL && d->size == (SANE_Int)sizeof(SANE_Word) &&
              SANE_OPTION_IS_SETTABLE(d->cap) && SANE_OPTION_IS_ACTIVE(d->cap),
          "%s is a settable boolean", *name);
    CHECK(GetWord(h, *name) == SANE_FALSE, "%s is off by default", *name);
  }
  const SANE_Word *depths = be.get_option_descriptor(h, OptionIndex(h, "depth"))->constraint.word_list;
  CHECK(depths[0] == 2 && depths[1] == 8 && depths[2] == 16, "depths 8, 16");
  const SANE_Word *dpis = be.get_option_descriptor(h, OptionIndex(h, "resolution"))->constraint.word_list;
  const SANE_Word scannable[] = {KVRSCAN_RESOLUTIONS};
  CHECK(dpis[0] == KVRSCAN_RESOLUTION_COUNT, "the library's resolutions");
  for (int i = 0; i < KVRSCAN_RESOLUTION_COUNT; ++i)
    CHECK(dpis[i + 1] == scannable[i], "resolution %d", dpis[i + 1]);
  const SANE_Range *width = be.get_option_descriptor(h, OptionIndex(h, "br-x"))->constraint.range;
  const SANE_Range *length = be.get_option_descriptor(h, OptionIndex(h, "br-y"))->constraint.range;
  CHECK(width->min == 0 && width->max == SANE_FIX(KVRSCAN_GLASS_WIDTH_MM) &&
            length->min == 0 && length->max == SANE_FIX(KVRSCAN_GLASS_LENGTH_MM),
        "the ranges are the glass");
  CHECK(GetWord(h, "tl-x") == 0 && GetWord(h, "tl-y") == 0 && GetWord(h, "br-x") == width->max &&
            GetWord(h, "br-y") == length->max,
        "the default area is the whole glass");
  be.close(h);
  be.exit();
}

/* Every option set and read back through its constraint, values outside it,
 * and what each change reports. */
static void CaseOptions(void) {
  WriteConfig(kVirtualConfig);
  SANE_Handle h = InitAndOpen("kvrscan:virtual");
  SANE_Int info = 0;
  /* Walks until the NULL descriptor and picks the checks by kind of constraint, so an option added
     to the backend is covered without a change here. The options are left at whatever was set
     last. */
  for (SANE_Int i = 1;; ++i) {
    const SANE_Option_Descriptor *d = be.get_option_descriptor(h, i);
    if (d == NULL) break;
    if (d->type == SANE_TYPE_GROUP) {
      SANE_Word dummy = 0;
      CHECK(be.control_option(h, i, SANE_ACTION_GET_VALUE, &dummy, NULL) == SANE_STATUS_INVAL,
            "a group has no value");
      continue;
    }
    SANE_Word word = 0;
    /* No option supports an automatic value, so the request is refused for the settable and the
       read-only ones alike. */
    CHECK(be.control_option(h, i, SANE_ACTION_SET_AUTO, &word, &info) == SANE_STATUS_INVAL,
          "%s: SET_AUTO", d->name);
    if (!SANE_OPTION_IS_SETTABLE(d->cap)) {
      CHECK(be.control_option(h, i, SANE_ACTION_SET_VALUE, &word, &info) == SANE_STATUS_INVAL,
            "%s: read-only", d->name);
      continue;
    }
    if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
      const SANE_Word *list = d->constraint.word_list;
      for (SANE_Word k = 1; k <= list[0]; ++k) {
        info = SetWord(h, d->name, list[k]);
        CHECK(!(info & SANE_INFO_INEXACT) && GetWord(h, d->name) == list[k], "%s = %d", d->name, list[k]);
      }
      /* Outside the list: the nearest value, reported as inexact. */
      const SANE_Word outside[][2] = {{list[1] - 50, list[1]}, {list[list[0]] + 1000, list[list[0]]},
                                      {list[1] + 1, list[1]}};
      /* For depths 8 and 16 the three rows ask for -42, 1016 and 9 and expect 8, 16 and 8. The
         last row relies on the second entry being further away from the value than the first. */
      for (int k = 0; k < 3; ++k) {
        info = SetWord(h, d->name, outside[k][0]);
        CHECK((info & SANE_INFO_INEXACT) && GetWord(h, d->name) == outside[k][1],
              "%s = %d gives %d", d->name, outside[k][0], GetWord(h, d->name));
      }
    } else if (d->constraint_type == SANE_CONSTRAINT_RANGE) {
      const SANE_Range *r = d->constraint.range;
      /* The third value lies inside the range and has to come back unchanged, so a quantisation
         that rounds it would fail here. */
      const SANE_Word inside[] = {r->min, r->max, (r->min + r->max) / 3};
      for (int k = 0; k < 3; ++k) {
        info = SetWord(h, d->name, inside[k]);
        CHECK(!(info & SANE_INFO_INEXACT) && GetWord(h, d->name) == inside[k], "%s = %d", d->name,
              inside[k]);
      }
      /* One millimetre outside, in fixed point: numbers beyond a range are pulled to its nearest
         end and flagged, not refused. */
      info = SetWord(h, d->name, r->max + SANE_FIX(1));
      CHECK((info & SANE_INFO_INEXACT) && GetWord(h, d->name) == r->max, "%s above range", d->name);
      info = SetWord(h, d->name, r->min - SANE_FIX(1));
      CHECK((info & SANE_INFO_INEXACT) && GetWord(h, d->name) == r->min, "%s below range", d->name);
    } else if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST) {
      char value[64];
      for (const SANE_String_Const *s = d->constraint.string_list; *s; ++s) {
        SetString(h, d->name, *s);
        CHECK(be.control_option(h, i, SANE_ACTION_GET_VALUE, value, NULL) == SANE_STATUS_GOOD &&
                  strcmp(value, *s) == 0,
              "%s = %s", d->name, *s);
      }
      /* Strings have no nearest value, so one that is not in the list is an error, unlike a number
         outside its list. */
      snprintf(value, sizeof value, "Lineart");
      CHECK(be.control_option(h, i, SANE_ACTION_SET_VALUE, value, &info) == SANE_STATUS_INVAL,
            "%s = Lineart", d->name);
    } else if (d->type == SANE_TYPE_BOOL) {
      for (SANE_Word b = SANE_FALSE; b <= SANE_TRUE; ++b) {
        SetWord(h, d->name, b);
        CHECK(GetWord(h, d->name) == b, "%s = %d", d->name, b);
      }
      /* A boolean takes 0 and 1 only; 2 is not folded into true. */
      word = 2;
      CHECK(be.control_option(h, i, SANE_ACTION_SET_VALUE, &word, &info) == SANE_STATUS_INVAL,
            "%s = 2", d->name);
      /* Switches the option off again: with preview left on, resolution and depth would not decide
         the parameters, and the reload checks below would not test what they say. */
      SetWord(h, d->name, SANE_FALSE);
    }
  }
  SANE_Word word = 5;
  CHECK(be.control_option(h, 0, SANE_ACTION_SET_VALUE, &word, &info) == SANE_STATUS_INVAL,
        "the option count is read-only");
  CHECK(be.control_option(h, 999, SANE_ACTION_GET_VALUE, &word, &info) == SANE_STATUS_INVAL,
        "option 999");
  CHECK(be.control_option(h, OptionIndex(h, "depth"), SANE_ACTION_GET_VALUE, NULL, NULL) ==
            SANE_STATUS_INVAL,
        "no value pointer");

  /* Changes that alter the parameters say so; setting the same value does not. */
  SetWord(h, "resolution", 300);
  SetString(h, "mode", "Color");
  SetWord(h, "depth", 8);
  /* The walk above left the options at their extremes, so mode, depth, resolution and area are set
     to known values before changes are measured against them. */
  SetArea(h, 0, 0, 50, 50);
  SANE_Parameters before, after;
  be.get_parameters(h, &before);
  /* The whole info word is compared with 0, so no other flag may be raised for a change that is
     none. */
  CHECK(SetWord(h, "resolution", 300) == 0, "same resolution reports nothing");
  CHECK(SetWord(h, "resolution", 600) & SANE_INFO_RELOAD_PARAMS, "resolution reloads params");
  be.get_parameters(h, &after);
  CHECK(after.pixels_per_line > before.pixels_per_line, "600 dpi has more pixels");
  CHECK(SetWord(h, "depth", 16) & SANE_INFO_RELOAD_PARAMS, "depth reloads params");
  CHECK(SetWord(h, "br-x", SANE_FIX(40)) & SANE_INFO_RELOAD_PARAMS, "geometry reloads params");
  CHECK(SetWord(h, "preview", SANE_TRUE) & SANE_INFO_RELOAD_PARAMS, "preview reloads params");
  be.get_parameters(h, &after);
  /* The width has to follow the preview's 200 dpi although 600 is set: 40 mm is 314.96 pixels, so
     315. */
  CHECK(after.depth == 8 && after.pixels_per_line == Pixels(40, 200),
        "preview: lowest resolution, 8 bits (%d px, %d bits)", after.pixels_per_line, after.depth);
  CHECK(GetWord(h, "resolution") == 600 && GetWord(h, "depth") == 16,
        "preview leaves the other options alone");
  be.close(h);
  be.exit();
}

/* Parameters from the options, and areas sane_start refuses. */
static void CaseParameters(void) {
  WriteConfig(kVirtualConfig);
  SANE_Handle h = InitAndOpen("kvrscan:virtual");
  struct {
    const char *mode;
    int depth, dpi;
    double area[4];
    SANE_Frame format;
    int bytesPerPixel;
  } rows[] = {
      {"Color", 8, 300, {10, 20, 30, 25}, SANE_FRAME_RGB, 3},
      {"Gray", 8, 200, {0, 0, 25.4, 12.7}, SANE_FRAME_GRAY, 1},
      {"Color", 16, 600, {5.5, 7.25, 9, 8}, SANE_FRAME_RGB, 6},
      {"Gray", 16, 1200, {100, 100, 101, 101}, SANE_FRAME_GRAY, 2},
  };
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    SetScan(h, rows[i].mode, rows[i].depth, rows[i].dpi,
            rows[i].area[0], rows[i].area[1], rows[i].area[2], rows[i].area[3]);
    SANE_Parameters p;
    CHECK(be.get_parameters(h, &p) == SANE_STATUS_GOOD, "get_parameters");
    const int pixels = Pixels(rows[i].area[2], rows[i].dpi) - Pixels(rows[i].area[0], rows[i].dpi);
    const int lines = Pixels(rows[i].area[3], rows[i].dpi) - Pixels(rows[i].area[1], rows[i].dpi);
    CHECK(p.format == rows[i].format && p.last_frame == SANE_TRUE && p.depth == rows[i].depth &&
              p.pixels_per_line == pixels && p.lines == lines &&
              p.bytes_per_line == pixels * rows[i].bytesPerPixel,
          "row %zu: %d x %d, %d bytes, depth %d", i, p.pixels_per_line, p.lines, p.bytes_per_line,
          p.depth);
  }
  /* The whole glass is a scan the library takes, at either end of the
   * resolutions (each started and cancelled at once). */
  const SANE_Word extremes[] = {KVRSCAN_MIN_RESOLUTION, KVRSCAN_MAX_RESOLUTION};
  for (int i = 0; i < 2; ++i) {
    SetScan(h, "Gray", 8, extremes[i], 0, 0, KVRSCAN_GLASS_WIDTH_MM, KVRSCAN_GLASS_LENGTH_MM);
    SANE_Status status = be.start(h);
    CHECK(status == SANE_STATUS_GOOD, "whole glass at %d dpi: %s", extremes[i], be.strstatus(status));
    be.cancel(h);
    SANE_Int length = -1;
    uint8_t byte;
    CHECK(be.read(h, &byte, 1, &length) == SANE_STATUS_CANCELLED, "cancelled");
  }
  /* Empty and inverted areas are refused at start. */
  SetWord(h, "resolution", 200);
  const double refused[][4] = {{10, 10, 10, 20}, {10, 10, 20, 10}, {30, 10, 20, 20}, {10, 30, 20, 20}};
  for (int i = 0; i < 4; ++i) {
    SetArea(h, refused[i][0], refused[i][1], refused[i][2], refused[i][3]);
    CHECK(be.start(h) == SANE_STATUS_INVAL, "area %d is refused", i);
  }
  SANE_Int length = -1;
  uint8_t byte;
  CHECK(be.read(h, &byte, 1, &length) == SANE_STATUS_INVAL && length == 0, "read without a scan");
  CHECK(be.set_io_mode(h, SANE_TRUE) == SANE_STATUS_INVAL, "io mode without a scan");
  SANE_Int fd = -1;
  CHECK(be.get_select_fd(h, &fd) == SANE_STATUS_INVAL, "select fd without a scan");
  be.close(h);
  be.exit();
}

/* Whole scans through the backend, each read in its own pattern of sizes,
 * equal to the same area through the exports. The library's diagnostic line
 * stays off standard output. */
typedef struct {
  const char *mode;
  /* libraryMode is the number SetParameter takes for the same mode and depth. It has to be kept in
     step with them by hand, or the direct scan would fetch a different image. */
  int depth, dpi, libraryMode;
  /* Left, top, right and bottom edge in millimetres, in the order SetArea takes them. */
  double area[4];
  /* Successive read sizes for ReadToEnd, of which sizeCount are valid; the last one repeats. */
  SANE_Int sizes[4];
  int sizeCount;
} EqualityRow;

/* The sizes are chosen against the layout of the data: 1 and 7 bytes cut through pixels, 3 and
   1001 are odd and cut through 16-bit samples, 1 MiB exceeds the whole frame of 157 x 79 pixels at
   6 bytes (74 418 bytes), and the last row fetches everything byte by byte. */
static const EqualityRow kEqualityRows[] = {
    {"Color", 8, 300, 0, {12.5, 30, 32.5, 40}, {1, 1, 7, 65536}, 4},
    {"Gray", 16, 300, 4, {40, 55, 60, 62}, {3, 1001}, 2},
    {"Color", 16, 200, 3, {0, 0, 20, 10}, {1 << 20}, 1},
    {"Gray", 8, 200, 1, {101.6, 150, 127, 160}, {1}, 1},
};

static void BackendRowScan(const void *arg) {
  const EqualityRow *row = arg;
  char outPath[320];
  snprintf(outPath, sizeof outPath, "%s/stdout", g_folder);
  SANE_Handle h = InitAndOpen("");
  SetScan(h, row->mode, row->depth, row->dpi,
          row->area[0], row->area[1], row->area[2], row->area[3]);
  Image image;
  fflush(stdout);
  const int savedOut = dup(1);
  const int out = open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(out, 1);
  close(out);
  ScanThroughBackend(h, row->sizes, row->sizeCount, &image);
  fflush(stdout);
  dup2(savedOut, 1);
  close(savedOut);
  struct stat st;
  CHECK(stat(outPath, &st) == 0 && st.st_size == 0, "the scan wrote %lld bytes to standard output",
        (long long)st.st_size);
  be.close(h);
  be.exit();
  SaveImage(&image, "backend");
}

static void DirectRowScan(const void *arg) {
  const EqualityRow *row = arg;
  const int dpi = row->dpi;
  const int32_t left = Pixels(row->area[0], dpi), top = Pixels(row->area[1], dpi);
  Image image;
  ScanDirect(row->libraryMode, dpi, left, top, Pixels(row->area[2], dpi) - left,
             Pixels(row->area[3], dpi) - top, &image);
  SaveImage(&image, "direct");
}

static void CaseEqualsDirect(void) {
  WriteConfig(kVirtualConfig);
  for (size_t i = 0; i < sizeof kEqualityRows / sizeof kEqualityRows[0]; ++i) {
    /* The two children run one after the other, because only one client can hold the scanner at a
       time. Every row overwrites the files "backend" and "direct", so the comparison has to come
       before the next row. */
    InFreshProcess(BackendRowScan, &kEqualityRows[i]);
    InFreshProcess(DirectRowScan, &kEqualityRows[i]);
    char what[64];
    snprintf(what, sizeof what, "row %zu (%s %d bits %d dpi)", i, kEqualityRows[i].mode,
             kEqualityRows[i].depth, kEqualityRows[i].dpi);
    ExpectSameImages("backend", "direct", what);
  }
}

/* A client of the library in a child process that holds the lock from when
 * this returns until ReleaseHolder: no waiting on the clock either way. */
typedef struct {
  pid_t pid;
  int release; /* closing it lets the child end */
} Holder;

static Holder HoldLock(void) {
  int held[2], release[2];
  CHECK(pipe(held) == 0 && pipe(release) == 0, "pipe");
  fflush(stdout);
  Holder holder = {fork(), release[1]};
  CHECK(holder.pid >= 0, "fork");
  if (holder.pid == 0) {
    close(held[0]);
    close(release[1]);
    setenv("KVRSCAN_SIMULATOR", "1", 1);
    const char claimed = LoadDriver() == 1 ? 'y' : 'n';
    if (write(held[1], &claimed, 1) != 1) _exit(92);
    char byte;
    while (read(release[0], &byte, 1) < 0 && errno == EINTR) {
    }
    _exit(claimed == 'y' ? 0 : 91);
  }
  close(held[1]);
  close(release[0]);
  char claimed = 'n';
  CHECK(read(held[0], &claimed, 1) == 1 && claimed == 'y', "the holder claimed the lock");
  close(held[0]);
  return holder;
}

static void ReleaseHolder(Holder holder) {
  close(holder.release);
  int status = 0;
  waitpid(holder.pid, &status, 0);
  CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the holder ended (status %#x)", status);
}

/* Through the real libusb (the program runs under usb-testbed, whose
 * virtual scanner is published as a USB device): the backend lists and
 * opens kvrscan:usb, and its scan equals the same area through the exports
 * on the in-process virtual scanner. */
static void BackendUsbScan(const void *arg) {
  const EqualityRow *row = arg;
  SANE_Int version = 0;
  CHECK(be.init(&version, NULL) == SANE_STATUS_GOOD, "init");
  const SANE_Device **list = NULL;
  CHECK(be.get_devices(&list, SANE_FALSE) == SANE_STATUS_GOOD && ListHas(list, "kvrscan:usb") &&
            !ListHas(list, "kvrscan:virtual"),
        "the scanner on USB is listed");
  SANE_Handle h = NULL;
  CHECK(be.open("", &h) == SANE_STATUS_GOOD, "open \"\"");
  SetScan(h, row->mode, row->depth, row->dpi,
          row->area[0], row->area[1], row->area[2], row->area[3]);
  Image image;
  ScanThroughBackend(h, row->sizes, row->sizeCount, &image);
  be.close(h);
  be.exit();
  SaveImage(&image, "backend");
}

static void CaseUsb(void) {
  WriteConfig("usb\n");
  CHECK(getenv("UMOCKDEV_DIR") != NULL, "run this case under usb-testbed");
  /* Held by another client, the plugged scanner is listed and busy. */
  Holder holder = HoldLock();
  const SANE_Device **list = NULL;
  SANE_Handle h = NULL;
  CHECK(be.init(NULL, NULL) == SANE_STATUS_GOOD, "init");
  CHECK(be.get_devices(&list, SANE_FALSE) == SANE_STATUS_GOOD && ListHas(list, "kvrscan:usb"),
        "the held scanner on USB is listed");
  CHECK(be.open("kvrscan:usb", &h) == SANE_STATUS_DEVICE_BUSY, "open while it is held");
  be.exit();
  ReleaseHolder(holder);
  InFreshProcess(BackendUsbScan, &kEqualityRows[0]);
  InFreshProcess(DirectRowScan, &kEqualityRows[0]);
  ExpectSameImages("backend", "direct", "scan through libusb");
}

/* Starts a scan big enough to be cancelled in the middle. */
static void StartLargeScan(SANE_Handle h) {
  SetScan(h, "Color", 16, 600, 0, 0, 200, 150);
  SANE_Status status = be.start(h);
  CHECK(status == SANE_STATUS_GOOD, "start: %s", be.strstatus(status));
}

static void ScanSmallToEof(SANE_Handle h, Image *image) {
  SetScan(h, "Color", 8, 300, 12.5, 30, 32.5, 40);
  const SANE_Int sizes[] = {65536};
  ScanThroughBackend(h, sizes, 1, image);
}

/* Reads a little of a running scan. */
static size_t ReadSome(SANE_Handle h, size_t bytes) {
  static uint8_t buffer[65536];
  size_t got = 0;
  while (got < bytes) {
    SANE_Int length = 0;
    SANE_Status status = be.read(h, buffer, sizeof buffer, &length);
    CHECK(status == SANE_STATUS_GOOD, "read: %s", be.strstatus(status));
    got += (size_t)length;
  }
  return got;
}

/* Adds to *bytes and does not clear it, so a caller can carry on a count from earlier reads; it
   must be initialised. Returns the status that ended the reading, for the caller to judge. */
static SANE_Status ReadUntilNotGood(SANE_Handle h, size_t *bytes) {
  static uint8_t buffer[65536];
  for (;;) {
    SANE_Int length = 0;
    SANE_Status status = be.read(h, buffer, sizeof buffer, &length);
    if (status != SANE_STATUS_GOOD) return status;
    *bytes += (size_t)length;
  }
}

static int g_directCancel;
/* A return of 0 asks the library to stop, so the scan runs on until g_directCancel is set. */
static int32_t DirectProgress(uint32_t progress, uint16_t maximum) {
  (void)progress;
  (void)maximum;
  return !g_directCancel;
}

/* Through the exports: `cancelled` large scans, each stopped by the progress
 * callback after its first block, then the small area, saved as "direct". */
static void DirectAfterCancels(const void *arg) {
  const int cancelled = *(const int *)arg;
  setenv("KVRSCAN_SIMULATOR", "1", 1);
  /* Repeats the scan of StartLargeScan with the same pixels, so that the virtual scanner goes
     through as many passes as in the backend's process. With 0 only the small scan is made. */
  for (int k = 0; k < cancelled; ++k) {
    CHECK(LoadDriver() == 1, "LoadDriver");
    CHECK(SetParameter(3, 600, 0, 0, Pixels(200, 600), Pixels(150, 600)) == 1, "SetParameter");
    int32_t r, ppl, bpl, count, perBlock, got = 0;
    GetParameter(&r, &ppl, &bpl, &count, &perBlock);
    CHECK(StartScan(DirectProgress) == 1, "StartScan");
    uint8_t *block = malloc((size_t)perBlock * bpl);
    ReadScanData(block, perBlock, &got, 0);
    /* Raised only around a read of zero lines, which fetches no data but lets the callback answer.
       It is lowered again at once, or the next scan would be stopped as well. */
    g_directCancel = 1;
    ReadScanData(block, 0, &got, 0);
    g_directCancel = 0;
    free(block);
    StopScan();
    FreeDriver();
  }
  Image image;
  ScanDirect(0, 300, Pixels(12.5, 300), Pixels(30, 300), Pixels(32.5, 300) - Pixels(12.5, 300),
             Pixels(40, 300) - Pixels(30, 300), &image);
  SaveImage(&image, "direct");
}

/* Cancel in the middle of a frame (on the front end's thread), and right
 * after a start, then a whole new scan: it equals the exports' scan after
 * the same history, so the carriage went home and nothing was left over. */
static void BackendCancels(const void *unused) {
  (void)unused;
  SANE_Handle h = InitAndOpen("kvrscan:virtual");
  StartLargeScan(h);
  SANE_Parameters p;
  be.get_parameters(h, &p);
  const size_t total = (size_t)p.bytes_per_line * p.lines;
  /* Three lines and 5 bytes are 85 037 bytes here, so at least two reads take place and the cancel
     does not fall on a planned boundary. */
  size_t got = ReadSome(h, 3 * (size_t)p.bytes_per_line + 5);
  be.cancel(h);
  be.cancel(h); /* twice is harmless */
  const double begin = NowSeconds();
  /* Reads that still succeed after the cancel are tolerated, but they count towards got, which
     must stay below the whole frame. */
  SANE_Status status = ReadUntilNotGood(h, &got);
  CHECK(status == SANE_STATUS_CANCELLED, "read after cancel: %s", be.strstatus(status));
  CHECK(got < total, "cancelled after the whole frame");
  CHECK(NowSeconds() - begin < 30, "the cancel took %.1f s", NowSeconds() - begin);
  SANE_Int length = -1;
  uint8_t byte;
  /* The cancelled state has to last until the next start, not just for one read. */
  CHECK(be.read(h, &byte, 1, &length) == SANE_STATUS_CANCELLED && length == 0, "read again");

  /* The second cancelled scan of this process, with no read at all between start and cancel. */
  StartLargeScan(h);
  be.cancel(h);
  Image image;
  ScanSmallToEof(h, &image);
  be.close(h);
  be.exit();
  SaveImage(&image, "backend");
}

static void CaseCancel(void) {
  WriteConfig(kVirtualConfig);
  InFreshProcess(BackendCancels, NULL);
  /* Has to equal the number of large scans started in BackendCancels: the noise depends on the
     pass, so another count would make the images differ. */
  const int cancelled = 2;
  InFreshProcess(DirectAfterCancels, &cancelled);
  ExpectSameImages("backend", "direct", "scan after cancels");
}

/* Global because a signal handler receives nothing but the signal number. It is set before the
   thread or the timer starts. */
static SANE_Handle g_cancelHandle;

static void *CancelLater(void *unused) {
  (void)unused;
  SleepMs(150);
  be.cancel(g_cancelHandle);
  return NULL;
}

/* Runs in the middle of whatever the main thread is doing, most likely a blocked read, so
   sane_cancel may use nothing that is unsafe in a signal handler. */
static void CancelFromSignal(int signal) {
  (void)signal;
  be.cancel(g_cancelHandle);
}

/* A read that blocks (the device paced at its own speed) is ended by a
 * cancel from a second thread, and by one from a signal handler. */
static void CaseCancelAsync(void) {
  WriteConfig(kVirtualConfig);
  setenv("KVRSCAN_SIMULATOR_SPEED", "real", 1);
  SANE_Handle h = InitAndOpen("kvrscan:virtual");
  g_cancelHandle = h;
  for (int round = 0; round < 2; ++round) {
    SetScan(h, "Gray", 8, 200, 0, 0, 50, 150);
    CHECK(be.start(h) == SANE_STATUS_GOOD, "start");
    pthread_t thread;
    if (round == 0) {
      CHECK(pthread_create(&thread, NULL, CancelLater, NULL) == 0, "thread");
    } else {
      struct sigaction action;
      memset(&action, 0, sizeof action);
      action.sa_handler = CancelFromSignal; /* no SA_RESTART: the wait is interrupted */
      sigaction(SIGALRM, &action, NULL);
      struct itimerval timer = {{0, 0}, {0, 150000}};
      setitimer(ITIMER_REAL, &timer, NULL);
    }
    const double begin = NowSeconds();
    size_t got = 0;
    SANE_Status status = ReadUntilNotGood(h, &got);
    const double took = NowSeconds() - begin;
    if (round == 0) pthread_join(thread, NULL);
    SANE_Parameters p;
    be.get_parameters(h, &p);
    CHECK(status == SANE_STATUS_CANCELLED, "round %d: %s", round, be.strstatus(status));
    CHECK(got < (size_t)p.bytes_per_line * p.lines, "round %d: the whole frame came", round);
    CHECK(took < 60, "round %d: cancel took %.1f s", round, took);
  }
  be.close(h);
  be.exit();
}

/* Non-blocking reads driven by select on the backend's descriptor. */
static void BackendNonBlocking(const void *unused) {
  (void)unused;
  SANE_Handle h = InitAndOpen("kvrscan:virtual");
  SetScan(h, "Color", 8, 300, 12.5, 30, 32.5, 40);
  CHECK(be.start(h) == SANE_STATUS_GOOD, "start");
  CHECK(be.set_io_mode(h, SANE_TRUE) == SANE_STATUS_GOOD, "non-blocking mode");
  SANE_Int fd = -1;
  CHECK(be.get_select_fd(h, &fd) == SANE_STATUS_GOOD && fd >= 0, "select fd");
  SANE_Parameters p;
  be.get_parameters(h, &p);
  Image image = {malloc((size_t)p.bytes_per_line * p.lines), 0, p};
  SANE_Status status;
  for (;;) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    struct timeval limit = {30, 0};
    CHECK(select(fd + 1, &readable, NULL, NULL, &limit) == 1, "select: nothing became ready");
    SANE_Int length = -1;
    status = be.read(h, image.data + image.length, 4096, &length);
    if (status != SANE_STATUS_GOOD) break;
    CHECK(length >= 0 && length <= 4096, "length %d", length);
    image.length += (size_t)length;
  }
  CHECK(status == SANE_STATUS_EOF, "non-blocking scan ended with %s", be.strstatus(status));
  CHECK(image.length == (size_t)p.bytes_per_line * p.lines, "non-blocking scan: %zu bytes", image.length);
  be.close(h);
  be.exit();
  SaveImage(&image, "backend");
}

static void CaseNonBlocking(void) {
  WriteConfig(kVirtualConfig);
  InFreshProcess(BackendNonBlocking, NULL);
  /* No large scan came before, so the direct side makes the small scan alone. */
  const int cancelled = 0;
  InFreshProcess(DirectAfterCancels, &cancelled);
  ExpectSameImages("backend", "direct", "non-blocking scan");
}

/* Right after sane_start, before the device can have made a block (the
 * virtual scanner at its own speed, the carriage still feeding 25 mm down
 * the glass), a non-blocking read returns at once: GOOD with 0 bytes. */
static void CaseNonBlockingAtStart(void) {
  WriteConfig(kVirtualConfig);
  setenv("KVRSCAN_SIMULATOR_SPEED", "real", 1);
  SANE_Handle h = InitAndOpen("kvrscan:virtual");
  SetScan(h, "Gray", 8, 200, 0, 25, 20, 35);
  CHECK(be.start(h) == SANE_STATUS_GOOD, "start");
  CHECK(be.set_io_mode(h, SANE_TRUE) == SANE_STATUS_GOOD, "non-blocking mode");
  uint8_t buffer[4096];
  for (int i = 0; i < 3; ++i) {
    SANE_Int length = -1;
    const SANE_Status status = be.read(h, buffer, sizeof buffer, &length);
    CHECK(status == SANE_STATUS_GOOD && length == 0,
          "read %d right after the start: %s with %d bytes", i, be.strstatus(status), length);
  }
  be.cancel(h);
  SANE_Int length = -1;
  const SANE_Status status = be.read(h, buffer, sizeof buffer, &length);
  CHECK(status == SANE_STATUS_CANCELLED && length == 0, "read after cancel: %s",
        be.strstatus(status));
  be.close(h);
  be.exit();
}

/* What a cancelled scan read from the device: the library's log of every
 * transfer (KVRSCAN_DEBUG=3) around a marker written at the cancel. */
static const char *const kCancelMarker = "front end: sane_cancel now";

static void CancelEarlyWithTransferLog(const void *unused) {
  (void)unused;
  SANE_Handle h = InitAndOpen("kvrscan:virtual");
  SetScan(h, "Color", 8, 300, 0, 0, 210, 297);
  CHECK(be.start(h) == SANE_STATUS_GOOD, "start");
  SANE_Parameters p;
  be.get_parameters(h, &p);
  ReadSome(h, 2 * (size_t)p.bytes_per_line);
  fprintf(stderr, "%s\n", kCancelMarker);
  be.cancel(h);
  size_t ignored = 0;
  const SANE_Status status = ReadUntilNotGood(h, &ignored);
  CHECK(status == SANE_STATUS_CANCELLED, "read after cancel: %s", be.strstatus(status));
  be.close(h);
  be.exit();
}

/* sane_cancel reaches the library's progress callback, so the scan stops
 * reading lines at once instead of reading the rest of the page first. At
 * the device's own speed a 300 dpi A4 page is some 40 blocks of lines, read
 * over about ten seconds. Counted in the library's log of every transfer
 * (KVRSCAN_DEBUG=3) around a marker written at the cancel, not on the
 * clock: after it come the block read in flight and the one begun before
 * the callback answered (a busy machine may let one or two more through);
 * no other bulk read follows a cancel. */
static void CaseCancelStopsReading(void) {
  WriteConfig(kVirtualConfig);
  setenv("KVRSCAN_SIMULATOR_SPEED", "real", 1);
  setenv("KVRSCAN_DEBUG", "3", 1);
  char *log = CaptureStandardError(CancelEarlyWithTransferLog, NULL, "transfers.txt");
  unsetenv("KVRSCAN_DEBUG");
  const char *marker = strstr(log, kCancelMarker);
  CHECK(marker != NULL, "no cancel marker in the log");
  unsigned long blockBytes = 0, bytesAfter = 0;
  int readsAfter = 0;
  for (const char *line = log; line != NULL && *line != '\0';) {
    const char *end = strchr(line, '\n');
    unsigned long bytes = 0;
    if (sscanf(line, "KVRScanSDK: bulk read %lu bytes", &bytes) == 1) {
      if (line < marker) {
        blockBytes = bytes; /* the last one before the cancel: a block of the page */
      } else {
        ++readsAfter;
        bytesAfter += bytes;
      }
    }
    line = end != NULL ? end + 1 : NULL;
  }
  free(log);
  CHECK(blockBytes > 0, "no block of the page was read before the cancel");
  CHECK(readsAfter <= 4, "%d bulk reads (%lu bytes, blocks of %lu) after the cancel: the scan went on",
        readsAfter, bytesAfter, blockBytes);
}

/* Runs body in a child process (the same network namespace, so the same
 * instance lock) and returns its exit status; a child that hangs is killed. */
static int InChild(int (*body)(void)) {
  pid_t child = fork();
  CHECK(child >= 0, "fork");
  if (child == 0) {
    /* An open that hangs is ended by SIGALRM after 30 s and returned as 100 + 14 = 114, which
       cannot be mistaken for a SANE status or for the 90 and 91 of the bodies. */
    alarm(30);
    /* _exit skips the atexit handlers, so this child leaves the private folder alone without
       needing g_isChild. */
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

/* Returns the status of the open as the exit code, 90 if init failed. The child may inherit a
   backend that its parent has already initialised, so a repeated init has to succeed; close and
   exit act on the child's copy. */
static int OpenInChild(void) {
  if (be.init(NULL, NULL) != SANE_STATUS_GOOD) return 90;
  SANE_Handle h = NULL;
  SANE_Status status = be.open("kvrscan:virtual", &h);
  if (status == SANE_STATUS_GOOD) be.close(h);
  be.exit();
  return status;
}

static int HoldLockInChild(void) {
  setenv("KVRSCAN_SIMULATOR", "1", 1);
  if (LoadDriver() != 1) return 91;
  /* Holds the scanner for 1.5 s and then ends without FreeDriver. The claim therefore has to
     vanish with the process, which CaseBusy checks by opening the scanner afterwards. */
  SleepMs(1500);
  return 0;
}

/* Another program holds the lock (for the virtual scanner, say) and no
 * scanner is plugged into USB: kvrscan:usb is not made up from the held
 * lock, the virtual scanner is listed and busy. */
static void CaseHeldWithoutUsb(void) {
  WriteConfig("usb\nvirtual\n");
  Holder holder = HoldLock();
  const SANE_Device **list = NULL;
  SANE_Handle h = NULL;
  CHECK(be.init(NULL, NULL) == SANE_STATUS_GOOD, "init");
  CHECK(be.get_devices(&list, SANE_FALSE) == SANE_STATUS_GOOD, "get_devices");
  CHECK(ListHas(list, "kvrscan:virtual") && !ListHas(list, "kvrscan:usb"),
        "only the virtual scanner is there");
  CHECK(be.open("kvrscan:usb", &h) == SANE_STATUS_IO_ERROR, "open of the absent USB scanner");
  CHECK(be.open("kvrscan:virtual", &h) == SANE_STATUS_DEVICE_BUSY, "open of the held one");
  be.exit();
  ReleaseHolder(holder);
}

/* A scanner held by another client: DEVICE_BUSY at once, not a hang. */
static void CaseBusy(void) {
  WriteConfig(kVirtualConfig);
  SANE_Handle h = InitAndOpen("kvrscan:virtual");
  SANE_Handle second = NULL;
  /* The handle has to stay NULL as well, so a caller that overlooks the status does not go on with
     a half-opened device. */
  CHECK(be.open("kvrscan:virtual", &second) == SANE_STATUS_DEVICE_BUSY && second == NULL,
        "second open in the same process");
  double begin = NowSeconds();
  int status = InChild(OpenInChild);
  CHECK(status == SANE_STATUS_DEVICE_BUSY, "open in another process: %d", status);
  CHECK(NowSeconds() - begin < 10, "busy took %.1f s", NowSeconds() - begin);
  /* Another process can also be reading the list meanwhile. */
  const SANE_Device **list = NULL;
  CHECK(be.get_devices(&list, SANE_FALSE) == SANE_STATUS_GOOD && ListHas(list, "kvrscan:virtual"),
        "the open device stays listed");
  be.close(h);
  /* The parent closed its handle but is still initialised; holding the scanner belongs to the open
     handle, not to init. */
  CHECK(InChild(OpenInChild) == SANE_STATUS_GOOD, "open after close");
  be.exit();

  /* A client of the library itself. */
  pid_t holder = fork();
  CHECK(holder >= 0, "fork");
  if (holder == 0) _exit(HoldLockInChild());
  /* Gives the holder 300 ms to claim the scanner. About 1.2 s of its 1.5 s remain for the open and
     the listing below, so longer steps in between would need a longer hold. */
  SleepMs(300);
  CHECK(be.init(NULL, NULL) == SANE_STATUS_GOOD, "init");
  CHECK(be.open("kvrscan:virtual", &h) == SANE_STATUS_DEVICE_BUSY, "open while a client holds it");
  CHECK(be.get_devices(&list, SANE_FALSE) == SANE_STATUS_GOOD && ListHas(list, "kvrscan:virtual"),
        "a held scanner is listed");
  int holderStatus = 0;
  waitpid(holder, &holderStatus, 0);
  /* Exit code 0 proves that LoadDriver succeeded in the child; without this check a busy answer
     could have had another cause. */
  CHECK(WIFEXITED(holderStatus) && WEXITSTATUS(holderStatus) == 0, "the holder claimed the lock");
  CHECK(be.open("kvrscan:virtual", &h) == SANE_STATUS_GOOD, "open once the holder is gone");
  be.close(h);
  be.exit();
}

/* sane_close and sane_exit in the middle of a scan release everything: the
 * next client opens the scanner, and a whole scan equals the exports' after
 * the same history. */
static void BackendCloseMidScan(const void *unused) {
  (void)unused;
  SANE_Handle h = InitAndOpen("kvrscan:virtual");
  StartLargeScan(h);
  /* Leaves most of the 100 MB frame unread, so close meets a scan that is still running. */
  ReadSome(h, 100000);
  be.close(h);
  /* Asks from another process, because the claim is between processes and this one could be
     satisfied by its own state. */
  CHECK(InChild(OpenInChild) == SANE_STATUS_GOOD, "the scanner is free after close");
  h = NULL;
  CHECK(be.open("kvrscan:virtual", &h) == SANE_STATUS_GOOD, "open again");
  StartLargeScan(h);
  ReadSome(h, 1);
  /* Has to close the open handle itself. h is invalid from here on and is replaced by the next
     InitAndOpen. */
  be.exit(); /* mid-scan, without close */
  CHECK(InChild(OpenInChild) == SANE_STATUS_GOOD, "the scanner is free after exit");
  h = InitAndOpen("kvrscan:virtual");
  StartLargeScan(h);
  be.exit(); /* right after start */
  h = InitAndOpen("kvrscan:virtual");
  Image image;
  ScanSmallToEof(h, &image);
  be.close(h);
  be.exit();
  SaveImage(&image, "backend");
}

static void CaseCloseMidScan(void) {
  WriteConfig(kVirtualConfig);
  InFreshProcess(BackendCloseMidScan, NULL);
  /* One for each large scan in BackendCloseMidScan: ended by close, by exit after a read, and by
     exit right after the start. */
  const int cancelled = 3;
  InFreshProcess(DirectAfterCancels, &cancelled);
  ExpectSameImages("backend", "direct", "scan after close and exit mid-scan");
}

/* The front-panel button as the read-only `scan` option. */
static void CaseButton(void) {
  WriteConfig(kVirtualConfig);
  /* Set before the scanner is opened, so the simulated button is in effect from the first poll. */
  setenv("KVRSCAN_SIMULATOR_BUTTON", "300", 1);
  SANE_Handle h = InitAndOpen("kvrscan:virtual");
  for (int press = 0; press < 2; ++press) {
    const double begin = NowSeconds();
    int polls = 0;
    while (!GetWord(h, "scan")) {
      /* Bounds the wait for each press to 10 s, so a button that is never reported fails the case
         instead of hanging it. */
      CHECK(NowSeconds() - begin < 10, "press %d never seen", press);
      ++polls;
      SleepMs(20);
    }
    /* At least one poll must have read 0 before the second press, which tells a new press from the
       first one still being reported. */
    CHECK(press == 0 || polls > 0, "the second press came at once");
    CHECK(!GetWord(h, "scan"), "a press is reported once");
  }
  /* Reading the button keeps the scanner claimed for this handle. */
  CHECK(InChild(OpenInChild) == SANE_STATUS_DEVICE_BUSY, "the handle still holds the scanner");
  Image image;
  /* Polling the button must not disturb the scanner: a complete scan still works on the same
     handle. */
  ScanSmallToEof(h, &image);
  free(image.data);
  be.close(h);
  be.exit();
}

/* sane-airscan, a network client of the project's eSCL service, scanning
 * through a running kvrscand:
 *   sane_frontend libsane-airscan.so.1 airscan URL MODE DPI LEFT TOP RIGHT BOTTOM OUT
 * (MODE is the client's own option value, the area in mm) writes the frame it
 * read as a PNM file OUT; the test that runs it compares that with the
 * service's own document for the same settings. */
static char **g_extra;
static int g_extraCount;

static void CaseAirscan(void) {
  CHECK(g_extraCount == 8, "airscan needs URL MODE DPI LEFT TOP RIGHT BOTTOM OUT");
  char path[320];
  snprintf(path, sizeof path, "%s/airscan.conf", g_folder);
  FILE *config = fopen(path, "w");
  CHECK(config != NULL, "cannot write %s", path);
  fprintf(config, "[devices]\n\"kvrscand\" = %s\n[options]\ndiscovery = disable\n", g_extra[0]);
  fclose(config);
  SANE_Int version = 0;
  CHECK(be.init(&version, NULL) == SANE_STATUS_GOOD, "sane_init");
  const SANE_Device **list = NULL;
  CHECK(be.get_devices(&list, SANE_FALSE) == SANE_STATUS_GOOD && list[0] != NULL,
        "the configured service is not listed");
  SANE_Handle h = NULL;
  SANE_Status status = be.open(list[0]->name, &h);
  CHECK(status == SANE_STATUS_GOOD, "open %s: %s", list[0]->name, be.strstatus(status));
  SetString(h, "mode", g_extra[1]);
  SetWord(h, "resolution", atoi(g_extra[2]));
  SetArea(h, atof(g_extra[3]), atof(g_extra[4]), atof(g_extra[5]), atof(g_extra[6]));
  status = be.start(h);
  CHECK(status == SANE_STATUS_GOOD, "sane_start: %s", be.strstatus(status));
  Image image;
  const SANE_Int sizes[] = {65536};
  status = ReadToEnd(h, sizes, 1, &image);
  CHECK(status == SANE_STATUS_EOF, "scan ended with %s", be.strstatus(status));
  const SANE_Parameters *p = &image.parameters;
  CHECK(image.length == (size_t)p->bytes_per_line * (size_t)p->lines, "short frame");
  be.cancel(h);
  be.close(h);
  be.exit();
  CHECK(WritePnmFrame(g_extra[7], &image), "cannot write %s", g_extra[7]);
  free(image.data);
}

/* Items on the glass, frame by frame:
 *   sane_frontend BACKEND.so glass-frames DOCUMENT SOURCE SWCROP SWDESKEW DPI RIGHT BOTTOM OUT
 * puts the PNM DOCUMENT on the virtual scanner's glass, sets source, swcrop
 * and swdeskew (0 or 1), the resolution and the area (0, 0) to (RIGHT,
 * BOTTOM) mm, then starts and reads frames until sane_start reports
 * NO_DOCS (at most 20), or after one frame for the plain source. Each frame
 * is written as OUT with its number (OUT is a pattern with one %d, from 1);
 * standard output gets "frames N" and the status that ended them. The test
 * that runs it compares the frames with the items it laid down. */
/* One frame written through the document library (DocumentFile.h), as
 * kvrscan writes a page: DOCUMENT ("-" for the built-in chart) MODE DEPTH
 * DPI LEFT TOP RIGHT BOTTOM OUT, the area in mm, OUT's suffix the format. */
static void CaseDocumentFile(void) {
  CHECK(g_extraCount == 9, "document-file needs DOCUMENT MODE DEPTH DPI LEFT TOP RIGHT BOTTOM OUT");
  char config[700];
  if (strcmp(g_extra[0], "-") == 0) {
    snprintf(config, sizeof config, "%s", kVirtualConfig);
  } else {
    snprintf(config, sizeof config, "virtual %s\n", g_extra[0]);
  }
  WriteConfig(config);
  SANE_Handle h = InitAndOpen("kvrscan:virtual");
  SetScan(h, g_extra[1], atoi(g_extra[2]), atoi(g_extra[3]),
          atof(g_extra[4]), atof(g_extra[5]), atof(g_extra[6]), atof(g_extra[7]));
  SANE_Status status = be.start(h);
  CHECK(status == SANE_STATUS_GOOD, "sane_start: %s", be.strstatus(status));
  Image image;
  const SANE_Int sizes[] = {65536, 4093};
  status = ReadToEnd(h, sizes, 2, &image);
  CHECK(status == SANE_STATUS_EOF, "scan ended with %s", be.strstatus(status));
  const SANE_Parameters *p = &image.parameters;
  CHECK(image.length == (size_t)p->bytes_per_line * (size_t)p->lines, "short frame");
  be.cancel(h);
  be.close(h);
  be.exit();
  char error[256];
  CHECK(WriteFrameThroughDocument(g_extra[8], image.data, (uint32_t)p->pixels_per_line,
                                  (uint32_t)p->lines, p->format == SANE_FRAME_RGB ? 3 : 1,
                                  (uint32_t)p->depth, (uint32_t)atoi(g_extra[3]), error,
                                  sizeof error),
        "cannot write %s: %s", g_extra[8], error);
  free(image.data);
}

static void CaseGlassFrames(void) {
  CHECK(g_extraCount == 8, "glass-frames needs DOCUMENT SOURCE SWCROP SWDESKEW DPI RIGHT BOTTOM OUT");
  char config[700];
  snprintf(config, sizeof config, "virtual %s\n", g_extra[0]);
  WriteConfig(config);
  SANE_Handle h = InitAndOpen("kvrscan:virtual");
  SetString(h, "source", g_extra[1]);
  SetWord(h, "swcrop", atoi(g_extra[2]) ? SANE_TRUE : SANE_FALSE);
  SetWord(h, "swdeskew", atoi(g_extra[3]) ? SANE_TRUE : SANE_FALSE);
  SetString(h, "mode", "Color");
  SetWord(h, "resolution", atoi(g_extra[4]));
  SetArea(h, 0, 0, atof(g_extra[5]), atof(g_extra[6]));
  const int perItem = strcmp(g_extra[1], "Flatbed") != 0;
  int frames = 0;
  SANE_Status status = SANE_STATUS_GOOD;
  while (frames < 20) {
    status = be.start(h);
    if (status != SANE_STATUS_GOOD) break;
    SANE_Parameters before;
    CHECK(be.get_parameters(h, &before) == SANE_STATUS_GOOD, "sane_get_parameters");
    Image image;
    const SANE_Int sizes[] = {65536, 1, 4093};
    status = ReadToEnd(h, sizes, 3, &image);
    CHECK(status == SANE_STATUS_EOF, "frame %d ended with %s", frames + 1, be.strstatus(status));
    const SANE_Parameters *p = &image.parameters;
    CHECK(before.lines == p->lines && before.pixels_per_line == p->pixels_per_line &&
              before.bytes_per_line == p->bytes_per_line,
          "the parameters after sane_start are the frame's");
    CHECK(image.length == (size_t)p->bytes_per_line * (size_t)p->lines, "short frame");
    ++frames;
    char path[400];
    snprintf(path, sizeof path, g_extra[7], frames);
    CHECK(WritePnmFrame(path, &image), "cannot write %s", path);
    free(image.data);
    if (!perItem) break;
  }
  printf("frames %d %s\n", frames, perItem ? be.strstatus(status) : "single");
  be.cancel(h);
  be.close(h);
  be.exit();
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s BACKEND.so CASE [ARGUMENTS]\n", argv[0]);
    return 2;
  }
  g_extra = argv + 3;
  g_extraCount = argc - 3;
  g_case = argv[2];
  unsetenv("KVRSCAN_SIMULATOR");
  unsetenv("KVRSCAN_SIMULATOR_SPEED");
  unsetenv("KVRSCAN_SIMULATOR_BUTTON");
  unsetenv("SANE_DEBUG_KVRSCAN");
  unsetenv("KVRSCAN_DEBUG");
  MakeFolder();
  LoadBackend(argv[1], strcmp(g_case, "airscan") == 0 ? "airscan" : "kvrscan", &be);
  static const struct {
    const char *name;
    void (*run)(void);
  } cases[] = {
      {"init", CaseInit},
      {"devices", CaseDevices},
      {"document-log", CaseDocumentLog},
      {"descriptors", CaseDescriptors},
      {"options", CaseOptions},
      {"parameters", CaseParameters},
      {"equals-direct", CaseEqualsDirect},
      {"cancel", CaseCancel},
      {"cancel-async", CaseCancelAsync},
      {"non-blocking", CaseNonBlocking},
      {"non-blocking-at-start", CaseNonBlockingAtStart},
      {"cancel-stops-reading", CaseCancelStopsReading},
      {"busy", CaseBusy},
      {"held-without-usb", CaseHeldWithoutUsb},
      {"close-mid-scan", CaseCloseMidScan},
      {"button", CaseButton},
      {"usb", CaseUsb},
      {"airscan", CaseAirscan},
      {"glass-frames", CaseGlassFrames},
      {"document-file", CaseDocumentFile},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    if (strcmp(cases[i].name, g_case) == 0) {
      const double begin = NowSeconds();
      cases[i].run();
      printf("%s: ok (%.2f s)\n", g_case, NowSeconds() - begin);
      return 0;
    }
  }
  fprintf(stderr, "unknown case %s\n", g_case);
  return 2;
}
