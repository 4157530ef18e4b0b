/* Streams a few analog inputs of a device for about a second and prints how
 * fast the scans came, the backlogs and the first values.
 *
 * Usage: stream_in IDENTIFIER [SCAN_RATE]
 * IDENTIFIER is what ZEL_OpenS takes: an IP address, a serial number or ANY.
 * The scan rate defaults to 10000 scans per second. */
/* clock_gettime is POSIX, beyond plain C99. */
#define _POSIX_C_SOURCE 199309L

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "ZelmarkDaq.h"

#define NUM_CHANNELS 3

static int Check(const char* what, int error) {
  char text[ZEL_MAX_TEXT_SIZE];
  if (error == ZELE_NOERROR) {
    return 0;
  }
  ZEL_ErrorToString(error, text);
  printf("%s failed: %d (%s)\n", what, error, text);
  return 1;
}

static double Seconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  const int scanList[NUM_CHANNELS] = {0, 2, 4}; /* AIN0, AIN1, AIN2 */
  double scanRate = argc > 2 ? atof(argv[2]) : 10000.0;
  int scansPerRead = 0;
  int handle = 0;
  int deviceBacklog = 0;
  int hostBacklog = 0;
  int reads = 0;
  long scans = 0;
  long dummyScans = 0;
  int error = 0;
  double* values = NULL;
  double began = 0.0;
  double elapsed = 0.0;
  int i = 0;

  if (argc < 2) {
    printf("Usage: %s IDENTIFIER [SCAN_RATE]\n", argv[0]);
    return 2;
  }
  if (Check("ZEL_OpenS", ZEL_OpenS("ANY", "ETHERNET", argv[1], &handle))) {
    return 1;
  }
  /* A tenth of a second per read. */
  scansPerRead = (int)(scanRate / 10.0);
  if (scansPerRead < 1) {
    scansPerRead = 1;
  }
  values = malloc(sizeof(double) * (size_t)scansPerRead * NUM_CHANNELS);
  if (values == NULL) {
    printf("out of memory\n");
    ZEL_Close(handle);
    return 1;
  }
  error = ZEL_eStreamStart(handle, scansPerRead, NUM_CHANNELS, scanList, &scanRate);
  /* 203: the device's calibration could not be read and nominal constants are used. */
  if (error != ZELE_NOERROR && error != ZELE_DEFAULT_CALIBRATION_USED) {
    Check("ZEL_eStreamStart", error);
    free(values);
    ZEL_Close(handle);
    return 1;
  }
  printf("Streaming AIN0, AIN1, AIN2 at %.1f scans per second, %d scans per read\n", scanRate, scansPerRead);
  began = Seconds();
  for (reads = 0; reads < 10; ++reads) {
    error = ZEL_eStreamRead(handle, values, &deviceBacklog, &hostBacklog);
    if (Check("ZEL_eStreamRead", error)) {
      break;
    }
    if (reads == 0) {
      printf("First scans (volts):\n");
      for (i = 0; i < 3 && i < scansPerRead; ++i) {
        printf("  scan %d: %9.5f %9.5f %9.5f\n", i, values[i * NUM_CHANNELS], values[i * NUM_CHANNELS + 1],
               values[i * NUM_CHANNELS + 2]);
      }
    }
    for (i = 0; i < scansPerRead; ++i) {
      /* Scans the device had to skip come as -9999. */
      if (values[i * NUM_CHANNELS] == -9999.0) {
        ++dummyScans;
      }
    }
    scans += scansPerRead;
  }
  elapsed = Seconds() - began;
  Check("ZEL_eStreamStop", ZEL_eStreamStop(handle));
  printf(
      "Read %ld scans in %.3f s: %.0f scans per second; device backlog %d scans, host backlog %d scans, "
      "%ld skipped scans\n",
      scans, elapsed, elapsed > 0 ? (double)scans / elapsed : 0.0, deviceBacklog, hostBacklog, dummyScans);
  free(values);
  ZEL_Close(handle);
  return error == ZELE_NOERROR ? 0 : 1;
}
