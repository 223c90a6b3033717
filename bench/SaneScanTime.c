/*
 * A whole page on the virtual scanner through the SANE backend beside the
 * same page through the twelve exports, each scan in a fresh process:
 *
 *   kvrscan_sane_scan_time BACKEND.so [REPETITIONS]
 *
 * Prints the median wall time of each way from open to the last byte (the
 * exports: LoadDriver .. FreeDriver; the backend: sane_init .. sane_exit,
 * read in 32 KiB pieces as scanimage does, and in 1 MiB pieces).
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "KVRScanSDK.h"
#include "SaneApi.h"

/* Times three ways of scanning a page and prints one table row per page, with the medians and a
   ratio. main has TimeInChild fork a process for every run; the child calls DirectScan or
   BackendScan, times itself and sends the milliseconds back through a pipe. No library state or
   loaded backend therefore carries over from one run to the next. A chunk size of 0 selects the
   exports; other values are the backend's read size. */
typedef struct {
  const char *name;
  int libraryMode, dpi;
  const char *mode;
  int depth;
} Page;

/* libraryMode goes to SetParameter, mode and depth to the backend's options. Both must describe
   the same scan, or the ratio compares unequal work. */
static const Page kPages[] = {
    {"A4 colour 8-bit 300 dpi", 0, 300, "Color", 8},
    {"A4 grey 8-bit 300 dpi", 1, 300, "Gray", 8},
    {"A4 colour 16-bit 600 dpi", 3, 600, "Color", 16},
};
static const double kWidthMm = 210, kLengthMm = 297;

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

/* Rounds to the nearest pixel: 210 mm at 300 dpi is 2480.3, giving 2480, and 297 mm is 3507.9,
   giving 3508. */
static int32_t Pixels(double mm, int dpi) { return (int32_t)(mm / 25.4 * dpi + 0.5); }

static int DirectScan(const Page *page) {
  if (!LoadDriver()) return 1;
  SetParameter(page->libraryMode, page->dpi, 0, 0, Pixels(kWidthMm, page->dpi),
               Pixels(kLengthMm, page->dpi));
  int32_t r, ppl, bpl, lines, perBlock, got;
  GetParameter(&r, &ppl, &bpl, &lines, &perBlock);
  if (!StartScan(NULL)) return 1;
  uint8_t *block = malloc((size_t)perBlock * bpl);
  /* The last request shrinks to what is left: 3508 lines at, say, 140 per block make 25 full
     blocks and one of 8. */
  for (int32_t done = 0; done < lines; done += got) {
    int32_t ask = lines - done < perBlock ? lines - done : perBlock;
    if (!ReadScanData(block, ask, &got, 0)) return 1;
    got = ask;
  }
  StopScan();
  FreeDriver();
  return 0;
}

static const char *g_backendPath;

static int BackendScan(const Page *page, int chunk) {
  void *library = dlopen(g_backendPath, RTLD_NOW);
  if (library == NULL) return 1;
/* Declares a local function pointer, so ENTRY(SANE_Read_Function, read) looks up
   sane_kvrscan_read. Within this function open, read and exit therefore mean the backend's
   entries, not the C library's. */
#define ENTRY(type, name) type name = (type)dlsym(library, "sane_kvrscan_" #name)
  ENTRY(SANE_Init_Function, init);
  ENTRY(SANE_Open_Function, open);
  ENTRY(SANE_Control_Option_Function, control_option);
  ENTRY(SANE_Get_Option_Descriptor_Function, get_option_descriptor);
  ENTRY(SANE_Start_Function, start);
  ENTRY(SANE_Read_Function, read);
  ENTRY(SANE_Exit_Function, exit);
  SANE_Handle h;
  if (init(NULL, NULL) != SANE_STATUS_GOOD || open("kvrscan:virtual", &h) != SANE_STATUS_GOOD)
    return 1;
  /* Options are found by name, so their order in the backend doesn't matter. Index 0 is SANE's
     option count, hence the start at 1; a null descriptor ends the list. */
  for (SANE_Int i = 1; get_option_descriptor(h, i) != NULL; ++i) {
    const char *name = get_option_descriptor(h, i)->name;
    SANE_Word word;
    char text[16];
    /* Numeric options pass the address of word; "mode" redirects the pointer to the string.
       Lengths are 16.16 fixed point, so 210 mm becomes 13762560. */
    void *value = &word;
    if (strcmp(name, "mode") == 0) snprintf(text, sizeof text, "%s", page->mode), value = text;
    else if (strcmp(name, "depth") == 0) word = page->depth;
    else if (strcmp(name, "resolution") == 0) word = page->dpi;
    else if (strcmp(name, "br-x") == 0) word = SANE_FIX(kWidthMm);
    else if (strcmp(name, "br-y") == 0) word = SANE_FIX(kLengthMm);
    else continue;
    control_option(h, i, SANE_ACTION_SET_VALUE, value, NULL);
  }
  if (start(h) != SANE_STATUS_GOOD) return 1;
  uint8_t *buffer = malloc((size_t)chunk);
  SANE_Int length;
  SANE_Status status;
  /* The data is dropped, as only the transfer time counts. EOF is the normal end; any other status
     that ends the loop is a failure. */
  while ((status = read(h, buffer, chunk, &length)) == SANE_STATUS_GOOD) {
  }
  exit();
  return status == SANE_STATUS_EOF ? 0 : 1;
}

/* Milliseconds of one scan in a fresh process; -1 when it failed. */
static double TimeInChild(const Page *page, int chunk) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  /* Rows still buffered would be copied by fork and printed a second time when the child reopens
     stdout. */
  fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    freopen("/dev/null", "w", stdout); /* the library's line-period lines */
    /* The clock starts inside the child, so fork isn't counted, whereas the backend's dlopen is. */
    const double begin = Now();
    const int failed = chunk == 0 ? DirectScan(page) : BackendScan(page, chunk);
    const double ms = failed ? -1 : (Now() - begin) * 1000;
    if (write(fds[1], &ms, sizeof ms) != sizeof ms) _exit(1);
    _exit(0);
  }
  /* With the parent's write end closed, a child that dies without reporting gives end of file
     instead of a read that blocks forever. */
  close(fds[1]);
  double ms = -1;
  if (read(fds[0], &ms, sizeof ms) != sizeof ms) ms = -1;
  close(fds[0]);
  waitpid(child, NULL, 0);
  return ms;
}

static int Compare(const void *a, const void *b) {
  const double x = *(const double *)a, y = *(const double *)b;
  /* Subtracting and converting to int would make times less than 1 ms apart look equal. */
  return x < y ? -1 : x > y;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s BACKEND.so [REPETITIONS]\n", argv[0]);
    return 2;
  }
  g_backendPath = argv[1];
  const int repetitions = argc > 2 ? atoi(argv[2]) : 5;
  setenv("KVRSCAN_SIMULATOR", "1", 1);
  printf("| page | exports (ms) | backend, 32 KiB reads (ms) | backend, 1 MiB reads (ms) | backend / exports |\n");
  printf("|---|---|---|---|---|\n");
  for (size_t p = 0; p < sizeof kPages / sizeof kPages[0]; ++p) {
    const int chunks[3] = {0, 32 << 10, 1 << 20};
    double medians[3];
    for (int c = 0; c < 3; ++c) {
      double times[64];
      int n = repetitions < 64 ? repetitions : 64;
      for (int i = 0; i < n; ++i) {
        times[i] = TimeInChild(&kPages[p], chunks[c]);
        /* A -1 would sort to the front and shift the median, so one failure ends the program. */
        if (times[i] < 0) {
          fprintf(stderr, "%s: a scan failed\n", kPages[p].name);
          return 1;
        }
      }
      qsort(times, (size_t)n, sizeof times[0], Compare);
      /* For 5 runs this is times[2]; an even count takes the upper of the two middle values. */
      medians[c] = times[n / 2];
    }
    printf("| %s | %.0f | %.0f | %.0f | %.2f |\n", kPages[p].name, medians[0], medians[1],
           medians[2], medians[1] / medians[0]);
  }
  return 0;
}
