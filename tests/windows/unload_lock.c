/*
 * Makes sure unloading the DLL releases the instance lock while the process
 * lives on: the DLL is loaded at run time, LoadDriver claims the lock, and
 * after FreeLibrary a new load of the DLL can claim it again. Without the
 * release at process detach the second claim would fail until exit.
 * Exit code: the number of failed checks.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdint.h>
#include <stdio.h>

typedef int32_t(__cdecl* ExportWithoutArguments)(void);

static int failures = 0;

static void Expect(int condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "unload_lock: FAILED: %s\n", what);
    ++failures;
  }
}

/* Loads the DLL, calls LoadDriver and returns its result; -1 when the DLL
 * or the export is missing. The DLL stays loaded in *module. */
static int LoadAndClaim(HMODULE* module) {
  *module = LoadLibraryA("KVRScanSDK.dll");
  if (*module == NULL) return -1;
  ExportWithoutArguments loadDriver =
      (ExportWithoutArguments)(void (*)(void))GetProcAddress(*module, "LoadDriver");
  return loadDriver == NULL ? -1 : (int)loadDriver();
}

int main(void) {
  HMODULE first = NULL;
  HMODULE second = NULL;
  Expect(LoadAndClaim(&first) == 1, "LoadDriver claims the lock after a run-time load");
  Expect(first != NULL && FreeLibrary(first), "the DLL unloads");
  Expect(GetModuleHandleA("KVRScanSDK.dll") == NULL, "the DLL is gone from the process");
  Expect(LoadAndClaim(&second) == 1, "after the unload the lock can be claimed again");
  if (second != NULL) FreeLibrary(second);
  return failures;
}
