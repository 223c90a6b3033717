/*
 * Plays SANE's loader (the meta-backend) over an installed tree:
 *
 *   sane_loader CONFIG_DIR BACKEND_DIR DEVICE
 *
 * Every name in CONFIG_DIR/dll.d is loaded as BACKEND_DIR/libsane-NAME.so.1
 * and its entry points are found as sane_NAME_*; with SANE_CONFIG_DIR set to
 * CONFIG_DIR, the kvrscan backend must be among them and list DEVICE. It
 * links nothing of the project, so the backend has to find the library from
 * its own installed place.
 */
#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "SaneApi.h"

static int ListsDevice(const char *library, const char *backend, const char *device) {
  void *handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == NULL) {
    fprintf(stderr, "dlopen %s: %s\n", library, dlerror());
    return 0;
  }
  char symbol[128];
  snprintf(symbol, sizeof symbol, "sane_%s_init", backend);
  SANE_Init_Function init;
  *(void **)&init = dlsym(handle, symbol);
  snprintf(symbol, sizeof symbol, "sane_%s_get_devices", backend);
  SANE_Get_Devices_Function getDevices;
  *(void **)&getDevices = dlsym(handle, symbol);
  snprintf(symbol, sizeof symbol, "sane_%s_exit", backend);
  SANE_Exit_Function exitBackend;
  *(void **)&exitBackend = dlsym(handle, symbol);
  if (init == NULL || getDevices == NULL || exitBackend == NULL) {
    fprintf(stderr, "%s lacks its sane_%s_* entry points\n", library, backend);
    return 0;
  }
  SANE_Int version = 0;
  const SANE_Device **devices = NULL;
  int found = 0;
  if (init(&version, NULL) == SANE_STATUS_GOOD &&
      getDevices(&devices, SANE_FALSE) == SANE_STATUS_GOOD) {
    for (; *devices != NULL; ++devices) {
      printf("%s: %s (%s %s, %s)\n", backend, (*devices)->name, (*devices)->vendor,
             (*devices)->model, (*devices)->type);
      found |= strcmp((*devices)->name, device) == 0;
    }
  }
  exitBackend();
  return found;
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s CONFIG_DIR BACKEND_DIR DEVICE\n", argv[0]);
    return 2;
  }
  setenv("SANE_CONFIG_DIR", argv[1], 1);
  char path[1024];
  snprintf(path, sizeof path, "%s/dll.d", argv[1]);
  DIR *entries = opendir(path);
  if (entries == NULL) {
    fprintf(stderr, "no %s\n", path);
    return 1;
  }
  int found = 0;
  struct dirent *entry;
  while ((entry = readdir(entries)) != NULL) {
    if (entry->d_name[0] == '.') continue;
    char file[2048], name[64];
    snprintf(file, sizeof file, "%s/%s", path, entry->d_name);
    FILE *list = fopen(file, "r");
    if (list == NULL) continue;
    while (fscanf(list, "%63s", name) == 1) {
      if (name[0] == '#' || strcmp(name, "kvrscan") != 0) continue;
      char library[2048];
      snprintf(library, sizeof library, "%s/libsane-%s.so.1", argv[2], name);
      found |= ListsDevice(library, name, argv[3]);
    }
    fclose(list);
  }
  closedir(entries);
  if (!found) {
    fprintf(stderr, "no backend listed %s\n", argv[3]);
    return 1;
  }
  return 0;
}
