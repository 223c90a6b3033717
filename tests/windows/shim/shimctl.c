/*
 * Command-line face of the usbscan shim's control channel, for test scripts:
 *   shimctl attach INDEX [VENDOR PRODUCT]   fresh scanner as \\.\usbscanINDEX
 *   shimctl unplug | detach | clear-log
 *   shimctl fault ACTION KIND NTH [SHORTBY] ACTION: fail stall drop-trailer
 *                                           short unplug; KIND: control-in
 *                                           control-out bulk-in bulk-out
 *                                           interrupt any
 *   shimctl key BYTE [DELAYMS]
 *   shimctl state                           named, index, open handles, ...
 *   shimctl idle                            exit 1 unless no handle is open
 *                                           and no request pending
 *   shimctl log                             the decoded transfer log
 * Exit code 0 on success, 1 on a failed control, 2 on a usage error.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ShimClient.h"
#include "VirtualScannerDevice.h"

static int Lookup(const char* name, const char* const* names, int count) {
  int i;
  for (i = 0; i < count; ++i)
    if (strcmp(name, names[i]) == 0) return i;
  return -1;
}

static int Usage(void) {
  fprintf(stderr, "usage: shimctl attach|unplug|detach|fault|key|state|idle|log|clear-log ...\n");
  return 2;
}

int main(int argc, char** argv) {
  static const char* const actions[] = {"fail", "stall", "drop-trailer", "short", "unplug"};
  static const char* const kinds[] = {"control-in", "control-out", "bulk-in", "bulk-out",
                                      "interrupt", "any"};
  const char* command = argc > 1 ? argv[1] : "";
  ShimState state;
  if (strcmp(command, "attach") == 0 && (argc == 3 || argc == 5)) {
    const uint32_t index = (uint32_t)strtoul(argv[2], NULL, 0);
    if (argc == 5)
      return ShimAttachDevice((uint16_t)strtoul(argv[3], NULL, 0), (uint16_t)strtoul(argv[4], NULL, 0),
                         index)
                 ? 0
                 : 1;
    return ShimAttachScanner(index) ? 0 : 1;
  }
  if (strcmp(command, "unplug") == 0 && argc == 2) return ShimUnplug() ? 0 : 1;
  if (strcmp(command, "detach") == 0 && argc == 2) return ShimDetach() ? 0 : 1;
  if (strcmp(command, "clear-log") == 0 && argc == 2) return ShimClearLog() ? 0 : 1;
  if (strcmp(command, "fault") == 0 && (argc == 5 || argc == 6)) {
    const int action = Lookup(argv[2], actions, 5);
    const int kind = Lookup(argv[3], kinds, 6);
    if (action < 0 || kind < 0) return Usage();
    return ShimInjectFault(action, kind, strtoull(argv[4], NULL, 0),
                           argc == 6 ? (uint32_t)strtoul(argv[5], NULL, 0) : 1)
               ? 0
               : 1;
  }
  if (strcmp(command, "key") == 0 && (argc == 3 || argc == 4))
    return ShimPressKey((uint8_t)strtoul(argv[2], NULL, 0),
                        argc == 4 ? (uint32_t)strtoul(argv[3], NULL, 0) : 0)
               ? 0
               : 1;
  if ((strcmp(command, "state") == 0 || strcmp(command, "idle") == 0) && argc == 2) {
    if (!ShimGetState(&state)) return 1;
    printf("named %u index %u open %u pending %u cancelled %u requests %u rejected %u\n",
           state.named, state.index, state.openHandles, state.pending, state.cancelled,
           state.requests, state.rejected);
    return strcmp(command, "idle") == 0 && (state.openHandles != 0 || state.pending != 0) ? 1 : 0;
  }
  if (strcmp(command, "log") == 0 && argc == 2) {
    char line[512];
    uint32_t number;
    for (number = 0; ShimLogLine(number, line, sizeof line); ++number) printf("%s\n", line);
    return 0;
  }
  return Usage();
}
