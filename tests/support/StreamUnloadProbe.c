/* Opens a simulated device, streams from it with a callback that reads while
 * a stream-out's sender feeds DAC0, and ends the process while both run: the library's teardown at exit must
 * end the stream's threads and the callback promptly and cleanly. Talks to
 * the test one line at a time on stdin and stdout.
 * usage: stream_unload_probe LIBRARY DIR CONSTANTS ADDRESS */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ZelmarkDaq.h"
#include "support/ProbeSupport.h"

typedef int (*OpenFn)(const char*, const char*, const char*, int*);
typedef int (*StartFn)(int, int, int, const int*, double*);
typedef int (*ReadFn)(int, double*, int*, int*);
typedef int (*CallbackFn)(int, void (*)(void*), void*);
typedef int (*InitOutFn)(int, int, int, double);
typedef int (*WriteOutFn)(int, int, int, const double*, int*);

#define SCANS_PER_READ 500
#define NUM_CHANNELS 2
#define NUM_ADDRESSES 3
/* More than the device buffer holds: the sender is waiting for room. */
#define OUT_VALUES 20000

static ReadFn readStream;
static int handle;
static double values[SCANS_PER_READ * NUM_CHANNELS];
static double outValues[OUT_VALUES];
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

int main(int argc, char** argv) {
  OpenFn openDevice;
  StartFn startStream;
  CallbackFn setCallback;
  InitOutFn initOut;
  WriteOutFn writeOut;
  const int scanList[NUM_ADDRESSES] = {0, 2, 4800};
  int queueFree = 0;
  double scanRate = 20000;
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
  if (!Symbol(library, "ZEL_OpenS", &openDevice, sizeof openDevice) ||
      !Symbol(library, "ZEL_eStreamStart", &startStream, sizeof startStream) ||
      !Symbol(library, "ZEL_eStreamRead", &readStream, sizeof readStream) ||
      !Symbol(library, "ZEL_SetStreamCallback", &setCallback, sizeof setCallback) ||
      !Symbol(library, "ZEL_InitializeAperiodicStreamOut", &initOut, sizeof initOut) ||
      !Symbol(library, "ZEL_WriteAperiodicStreamOut", &writeOut, sizeof writeOut)) {
    return 2;
  }
  if (SetUpHermetic(library, argv[2], argv[3]) != 0) {
    return 2;
  }
  error = openDevice("HERON", "ETHERNET", argv[4], &handle);
  if (error == 0) {
    error = initOut(handle, 0, 1000, scanRate);
  }
  if (error == 0) {
    error = writeOut(handle, 0, OUT_VALUES, outValues, &queueFree);
  }
  if (error == 0) {
    error = startStream(handle, SCANS_PER_READ, NUM_ADDRESSES, scanList, &scanRate);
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
