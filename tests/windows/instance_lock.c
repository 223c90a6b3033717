/*
 * Makes sure the instance lock is machine-wide and goes with its holder:
 * while one process holds it, LoadDriver in another returns 0 (and
 * GetKeyStatus reports 255 without touching a device); once the holder
 * frees it, exits without freeing, or is killed, LoadDriver succeeds again.
 * The program runs itself as the second process.
 * Exit code: the number of failed checks (children: see ChildMain).
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <KVRScanSDK.h>

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void Expect(int condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "instance_lock: FAILED: %s\n", what);
    ++failures;
  }
}

/* Child roles:
 *   probe       exit code = LoadDriver's result (freed again before exit)
 *   hold EVENT  LoadDriver, signal EVENT, then wait to be killed
 *   leave       LoadDriver and exit without FreeDriver (exit code 0 if claimed) */
static int ChildMain(const char* role, const char* eventName) {
  if (strcmp(role, "probe") == 0) {
    const int32_t claimed = LoadDriver();
    FreeDriver();
    return (int)claimed;
  }
  if (strcmp(role, "hold") == 0) {
    if (LoadDriver() != 1) return 3;
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, eventName);
    if (ready == NULL || !SetEvent(ready)) return 4;
    Sleep(INFINITE);
    return 5;
  }
  if (strcmp(role, "leave") == 0) return LoadDriver() == 1 ? 0 : 3;
  return 2;
}

/* Expects a child's exit code, naming it in the failure message. */
static void ExpectExitCode(int code, int expected, const char* what) {
  char text[160];
  snprintf(text, sizeof text, "%s (its exit code %d)", what, code);
  Expect(code == expected, text);
}

static BOOL Spawn(const char* arguments, PROCESS_INFORMATION* process) {
  char self[MAX_PATH];
  char commandLine[2 * MAX_PATH];
  STARTUPINFOA startup;
  if (GetModuleFileNameA(NULL, self, sizeof self) == 0) return FALSE;
  snprintf(commandLine, sizeof commandLine, "\"%s\" %s", self, arguments);
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  if (CreateProcessA(NULL, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup, process))
    return TRUE;
  fprintf(stderr, "instance_lock: CreateProcess \"%s\" failed, error %lu\n", arguments,
          GetLastError());
  return FALSE;
}

/* Runs a child to its end and returns its exit code (-1 when it could not run). */
static int RunChild(const char* arguments) {
  PROCESS_INFORMATION process;
  DWORD code = (DWORD)-1;
  if (!Spawn(arguments, &process)) return -1;
  if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 9);
    code = (DWORD)-1;
  } else {
    GetExitCodeProcess(process.hProcess, &code);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return (int)code;
}

int main(int argc, char** argv) {
  if (argc >= 2) return ChildMain(argv[1], argc >= 3 ? argv[2] : "");

  /* Held here: a second claim in this module and a claim in another process fail. */
  Expect(LoadDriver() == 1, "LoadDriver claims a free lock");
  Expect(LoadDriver() == 0, "a second LoadDriver in the same module returns 0");
  ExpectExitCode(RunChild("probe"), 0,
                 "LoadDriver in a second process returns 0 while the lock is held");
  uint8_t key = 7;
  Expect(GetKeyStatus(&key) == 0 && key == 255, "GetKeyStatus reports 255 while the lock is held");

  /* Freed here: the other process gets it. */
  Expect(FreeDriver() == 1, "FreeDriver returns 1");
  Expect(FreeDriver() == 1, "FreeDriver without the lock returns 1");
  ExpectExitCode(RunChild("probe"), 1, "LoadDriver in a second process returns 1 after FreeDriver");

  /* Held by a child that is killed: gone with its holder. */
  char eventName[64];
  char arguments[96];
  snprintf(eventName, sizeof eventName, "Local\\kvrscan-lock-test-%lu", GetCurrentProcessId());
  HANDLE ready = CreateEventA(NULL, TRUE, FALSE, eventName);
  if (ready == NULL)
    fprintf(stderr, "instance_lock: CreateEvent %s failed, error %lu\n", eventName, GetLastError());
  snprintf(arguments, sizeof arguments, "hold %s", eventName);
  PROCESS_INFORMATION holder;
  if (ready != NULL && Spawn(arguments, &holder)) {
    const DWORD signalled = WaitForSingleObject(ready, 60000);
    Expect(signalled == WAIT_OBJECT_0, "the holding child claims the lock");
    if (signalled == WAIT_OBJECT_0) {
      Expect(LoadDriver() == 0, "LoadDriver returns 0 while another process holds the lock");
      key = 7;
      Expect(GetKeyStatus(&key) == 0 && key == 255,
             "GetKeyStatus reports 255 while another process holds the lock");
    }
    TerminateProcess(holder.hProcess, 9);
    WaitForSingleObject(holder.hProcess, 60000);
    CloseHandle(holder.hThread);
    CloseHandle(holder.hProcess);
    Expect(LoadDriver() == 1, "LoadDriver returns 1 after the holder was killed");
    FreeDriver();
  } else {
    Expect(0, "the holding child starts");
  }
  if (ready != NULL) CloseHandle(ready);

  /* Held by a child that exits without FreeDriver. */
  ExpectExitCode(RunChild("leave"), 0, "the leaving child claims the lock");
  Expect(LoadDriver() == 1, "LoadDriver returns 1 after the holder exited without FreeDriver");
  FreeDriver();
  return failures;
}
