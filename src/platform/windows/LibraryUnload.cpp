// Windows realisation of the unload hook: DllMain's process detach.
#include "platform/LibraryUnload.h"

#include "platform/windows/WindowsSupport.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) kvr::platform::RunLibraryUnload(false);
  return TRUE;
}
