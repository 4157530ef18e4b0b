/* What the probe programs share: symbols of the library they loaded, lines
 * from the test, and a hermetic set-up (log, constants and address files in
 * the test's folder; no broadcast, no deep search). Plain C99. */
#ifndef ZEL_TESTS_SUPPORT_PROBESUPPORT_H
#define ZEL_TESTS_SUPPORT_PROBESUPPORT_H

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "ZelmarkDaq.h"

typedef int (*ProbeWriteConfigFn)(const char*, double);
typedef int (*ProbeWriteConfigStringFn)(const char*, const char*);
typedef int (*ProbeLoadConstantsFn)(const char*);

/* ISO C has no cast from object to function pointers; copy the bits. */
static void* Symbol(void* library, const char* name, void* target, size_t size) {
  void* found = dlsym(library, name);
  memcpy(target, &found, size);
  return found;
}

static int WaitForLine(const char* expected) {
  char line[64];
  if (fgets(line, sizeof line, stdin) == NULL) {
    return 0;
  }
  return strncmp(line, expected, strlen(expected)) == 0;
}

/* 0 when every setting was made. */
static int SetUpHermetic(void* library, const char* directory, const char* constants) {
  ProbeWriteConfigFn writeConfig;
  ProbeWriteConfigStringFn writeConfigString;
  ProbeLoadConstantsFn loadConstants;
  char path[512];
  if (!Symbol(library, "ZEL_WriteLibraryConfigS", &writeConfig, sizeof writeConfig) ||
      !Symbol(library, "ZEL_WriteLibraryConfigStringS", &writeConfigString, sizeof writeConfigString) ||
      !Symbol(library, "ZEL_LoadConstantsFromFile", &loadConstants, sizeof loadConstants)) {
    return 1;
  }
  snprintf(path, sizeof path, "%s/zel.log", directory);
  writeConfigString(ZEL_DEBUG_LOG_FILE, path);
  loadConstants(constants);
  snprintf(path, sizeof path, "%s/auto_ips.json", directory);
  writeConfigString(ZEL_AUTO_IPS_FILE, path);
  snprintf(path, sizeof path, "%s/specific_ips.txt", directory);
  writeConfigString(ZEL_SPECIFIC_IPS_FILE, path);
  writeConfig(ZEL_SCAN_INADDR_BROADCAST_ENABLED, 0);
  writeConfig(ZEL_DEEP_SEARCH_ENABLED, 0);
  /* No process registry on the fixed heartbeat port (tests/coord tests it). */
  writeConfig(ZEL_RPC_ENABLE, 0);
  return 0;
}

#endif
