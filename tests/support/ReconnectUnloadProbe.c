/* Opens a simulated device, lets the test take it away, and ends the process
 * while the library's reconnect thread waits on the lost device: the
 * library's teardown at exit must end that wait and the thread promptly and
 * cleanly. Talks to the test one line at a time on stdin and stdout.
 * usage: reconnect_unload_probe LIBRARY DIR CONSTANTS ADDRESS CONNECTION_TYPE */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ZelmarkDaq.h"
#include "support/ProbeSupport.h"

typedef int (*WriteConfigFn)(const char*, double);
typedef int (*OpenFn)(const char*, const char*, const char*, int*);
typedef int (*ReadNameFn)(int, const char*, double*);

int main(int argc, char** argv) {
  WriteConfigFn writeConfig;
  OpenFn openDevice;
  ReadNameFn readName;
  const char* timeoutKeys[] = {ZEL_ETHERNET_SEND_RECEIVE_TIMEOUT_MS, ZEL_ETHERNET_OPEN_TIMEOUT_MS,
                               ZEL_WIFI_SEND_RECEIVE_TIMEOUT_MS, ZEL_WIFI_OPEN_TIMEOUT_MS};
  size_t i;
  int handle = 0;
  double value = 0;
  void* library;
  if (argc < 6) {
    fprintf(stderr, "usage: reconnect_unload_probe LIBRARY DIR CONSTANTS ADDRESS CONNECTION_TYPE\n");
    return 2;
  }
  library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 2;
  }
  if (!Symbol(library, "ZEL_WriteLibraryConfigS", &writeConfig, sizeof writeConfig) ||
      !Symbol(library, "ZEL_OpenS", &openDevice, sizeof openDevice) ||
      !Symbol(library, "ZEL_eReadName", &readName, sizeof readName)) {
    return 2;
  }
  if (SetUpHermetic(library, argv[2], argv[3]) != 0) {
    return 2;
  }
  writeConfig(ZEL_AUTO_RECONNECT_WAIT_MS, 50);
  for (i = 0; i < sizeof timeoutKeys / sizeof timeoutKeys[0]; ++i) {
    writeConfig(timeoutKeys[i], 300);
  }
  printf("opened:%d\n", openDevice("HERON", argv[5], argv[4], &handle));
  fflush(stdout);
  if (!WaitForLine("lose")) {
    return 3;
  }
  /* Fails after the read time-out and queues the device. */
  (void)readName(handle, "SERIAL_NUMBER", &value);
  /* From now on every wait on the lost device (probe, connect, device
   * reads) lasts far longer than the test allows for the exit. */
  for (i = 0; i < sizeof timeoutKeys / sizeof timeoutKeys[0]; ++i) {
    writeConfig(timeoutKeys[i], 60000);
  }
  printf("queued:%d\n", readName(handle, "SERIAL_NUMBER", &value));
  fflush(stdout);
  if (!WaitForLine("exit")) {
    return 3;
  }
  return 0;
}
