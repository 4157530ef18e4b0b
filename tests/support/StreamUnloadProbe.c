/* Opens a simulated device, streams from it with a callback that reads, and
 * ends the process while the stream runs: the library's teardown at exit must
 * end the stream's threads and the callback promptly and cleanly. Talks to
 * the test one line at a time on stdin and stdout.
 * usage: stream_unload_probe LIBRARY DIR CONSTANTS ADDRESS */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ZelmarkDaq.h"

typedef int (*WriteConfigFn)(const char*, double);
typedef int (*WriteConfigStringFn)(const char*, const char*);
typedef int (*LoadConstantsFn)(const char*);
typedef int (*OpenFn)(const char*, const char*, const char*, int*);
typedef int (*StartFn)(int, int, int, const int*, double*);
typedef int (*ReadFn)(int, double*, int*, int*);
typedef int (*CallbackFn)(int, void (*)(void*), void*);

#define SCANS_PER_READ 500
#define NUM_CHANNELS 2

static ReadFn readStream;
static int handle;
static double values[SCANS_PER_READ * NUM_CHANNELS];
/* Counted on the library's callback thread, read on the main one. */
static int reads;

static void ReadInCallback(void* context) {
  int deviceBacklog = 0;
  int hostBacklog = 0;
  (void)context;
  if (readStream(handle, values, &deviceBacklog, &hostBacklog) == 0) {
    __atomic_fetch_add(&reads, 1, __ATOMIC_RELAXED);
  }
}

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

int main(int argc, char** argv) {
  WriteConfigFn writeConfig;
  WriteConfigStringFn writeConfigString;
  LoadConstantsFn loadConstants;
  OpenFn openDevice;
  StartFn startStream;
  CallbackFn setCallback;
  const int scanList[NUM_CHANNELS] = {0, 2};
  double scanRate = 20000;
  char path[512];
  int error;
  void* library;
  if (argc < 5) {
    fprintf(stderr, "usage: stream_unload_probe LIBRARY DIR CONSTANTS ADDRESS\n");
    return 2;
  }
  library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 2;
  }
  if (!Symbol(library, "ZEL_WriteLibraryConfigS", &writeConfig, sizeof writeConfig) ||
      !Symbol(library, "ZEL_WriteLibraryConfigStringS", &writeConfigString, sizeof writeConfigString) ||
      !Symbol(library, "ZEL_LoadConstantsFromFile", &loadConstants, sizeof loadConstants) ||
      !Symbol(library, "ZEL_OpenS", &openDevice, sizeof openDevice) ||
      !Symbol(library, "ZEL_eStreamStart", &startStream, sizeof startStream) ||
      !Symbol(library, "ZEL_eStreamRead", &readStream, sizeof readStream) ||
      !Symbol(library, "ZEL_SetStreamCallback", &setCallback, sizeof setCallback)) {
    return 2;
  }
  snprintf(path, sizeof path, "%s/zel.log", argv[2]);
  writeConfigString(ZEL_DEBUG_LOG_FILE, path);
  loadConstants(argv[3]);
  snprintf(path, sizeof path, "%s/auto_ips.json", argv[2]);
  writeConfigString(ZEL_AUTO_IPS_FILE, path);
  snprintf(path, sizeof path, "%s/specific_ips.txt", argv[2]);
  writeConfigString(ZEL_SPECIFIC_IPS_FILE, path);
  writeConfig(ZEL_SCAN_INADDR_BROADCAST_ENABLED, 0);
  writeConfig(ZEL_DEEP_SEARCH_ENABLED, 0);
  error = openDevice("HERON", "ETHERNET", argv[4], &handle);
  if (error == 0) {
    error = startStream(handle, SCANS_PER_READ, NUM_CHANNELS, scanList, &scanRate);
  }
  if (error == 0) {
    error = setCallback(handle, ReadInCallback, NULL);
  }
  printf("streaming:%d\n", error);
  fflush(stdout);
  if (!WaitForLine("exit")) {
    return 3;
  }
  printf("reads:%d\n", __atomic_load_n(&reads, __ATOMIC_RELAXED) > 0);
  fflush(stdout);
  return 0;
}
