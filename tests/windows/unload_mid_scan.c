/*
 * Makes sure a host that unloads the DLL in the middle of a scan survives
 * it: the DLL is loaded at run time, a scan started on the virtual scanner
 * (KVRSCAN_SIMULATOR=1) and its first block read, then FreeLibrary while
 * the writer thread still caches the rest. The writer keeps the module
 * mapped until it has ended; then the module leaves the process, the cache
 * file with it, and a new load claims the lock and scans a whole page.
 * Exit code: the number of failed checks (a crash in the writer ends the
 * process with its exception code instead).
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

typedef int32_t(__cdecl* NoArguments)(void);
typedef int32_t(__cdecl* SetParameterCall)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
typedef int32_t(__cdecl* GetParameterCall)(int32_t*, int32_t*, int32_t*, int32_t*, int32_t*);
typedef int32_t(__cdecl* StartScanCall)(void*);
typedef int32_t(__cdecl* ReadScanDataCall)(uint8_t*, int32_t, int32_t*, uint8_t);

static int failures = 0;

static void Expect(int condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "unload_mid_scan: FAILED: %s\n", what);
    ++failures;
  }
}

struct Exports {
  HMODULE module;
  NoArguments loadDriver, freeDriver, stopScan;
  SetParameterCall setParameter;
  GetParameterCall getParameter;
  StartScanCall startScan;
  ReadScanDataCall readScanData;
};

static FARPROC Find(HMODULE module, const char* name) {
  FARPROC found = GetProcAddress(module, name);
  if (found == NULL) fprintf(stderr, "unload_mid_scan: no export %s\n", name);
  return found;
}

static int Load(struct Exports* e) {
  e->module = LoadLibraryA("KVRScanSDK.dll");
  if (e->module == NULL) return 0;
  e->loadDriver = (NoArguments)(void (*)(void))Find(e->module, "LoadDriver");
  e->freeDriver = (NoArguments)(void (*)(void))Find(e->module, "FreeDriver");
  e->stopScan = (NoArguments)(void (*)(void))Find(e->module, "StopScan");
  e->setParameter = (SetParameterCall)(void (*)(void))Find(e->module, "SetParameter");
  e->getParameter = (GetParameterCall)(void (*)(void))Find(e->module, "GetParameter");
  e->startScan = (StartScanCall)(void (*)(void))Find(e->module, "StartScan");
  e->readScanData = (ReadScanDataCall)(void (*)(void))Find(e->module, "ReadScanData");
  return e->loadDriver && e->freeDriver && e->stopScan && e->setParameter && e->getParameter &&
         e->startScan && e->readScanData;
}

static int CacheFileExists(void) {
  char directory[MAX_PATH + 1];
  char path[MAX_PATH + 32];
  const DWORD length = GetTempPathA(sizeof directory, directory);
  if (length == 0 || length >= sizeof directory) return 0;
  snprintf(path, sizeof path, "%sNQ4471wia.tmp", directory);
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

/* Starts a 300 dpi colour scan of `lines` lines of A4 width and reads its
 * first `readLines` lines; 1 when all went as asked. */
static int StartAndRead(const struct Exports* e, int32_t lines, int32_t readLines) {
  int32_t dpi = 0, width = 0, lineBytes = 0, count = 0, perBlock = 0;
  if (e->setParameter(0, 300, 0, 0, 2480, lines) != 1) return 0;
  if (e->getParameter(&dpi, &width, &lineBytes, &count, &perBlock) != 1 || lineBytes <= 0)
    return 0;
  uint8_t* buffer = malloc((size_t)lineBytes * (size_t)readLines);
  if (buffer == NULL) return 0;
  int32_t got = 0;
  const int read = e->startScan(NULL) == 1 && e->readScanData(buffer, readLines, &got, 0) == 1 &&
                   got == readLines;
  free(buffer);
  return read;
}

int main(void) {
  struct Exports first, second;
  Expect(Load(&first), "the DLL loads with its exports");
  if (failures != 0) return failures;
  Expect(first.loadDriver() == 1, "LoadDriver claims the lock");
  /* A4 length: the writer has many blocks to go after the first. */
  Expect(StartAndRead(&first, 3508, 89), "a scan starts and its first block is read");
  Expect(FreeLibrary(first.module), "FreeLibrary mid-scan returns");

  /* The module leaves once the writer has cached the rest (bounded wait). */
  int waitedMs = 0;
  while (GetModuleHandleA("KVRScanSDK.dll") != NULL && waitedMs < 120000) {
    Sleep(20);
    waitedMs += 20;
  }
  Expect(GetModuleHandleA("KVRScanSDK.dll") == NULL, "the DLL leaves once its writer has ended");
  Expect(!CacheFileExists(), "the cache file went with the DLL");

  Expect(Load(&second), "the DLL loads again");
  if (second.module == NULL) return failures;
  Expect(second.loadDriver() == 1, "after the unload the lock can be claimed again");
  Expect(StartAndRead(&second, 200, 200), "a new scan reads its lines");
  Expect(second.stopScan() == 1, "StopScan ends the new scan");
  Expect(!CacheFileExists(), "StopScan removed the new scan's cache file");
  second.freeDriver();
  Expect(FreeLibrary(second.module), "the DLL unloads after the new scan");
  return failures;
}
