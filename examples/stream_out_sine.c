/* Plays a sine wave on DAC0 while streaming two analog inputs in: the device
 * repeats a 100-value waveform at the stream's scan rate, in step with the
 * scans it takes.
 *
 * Usage: stream_out_sine IDENTIFIER [SCAN_RATE]
 * IDENTIFIER is what ZEL_OpenS takes: an IP address, a serial number or ANY.
 * The scan rate defaults to 1000 scans per second (a 10 Hz sine). */
#include <stdio.h>
#include <stdlib.h>

#include "ZelmarkDaq.h"

#define NUM_ADDRESSES 3
#define NUM_INPUTS 2
#define WAVEFORM_VALUES 100
#define DAC0 1000
#define STREAM_OUT0 4800

static int Check(const char* what, int error) {
  char text[ZEL_MAX_TEXT_SIZE];
  if (error == ZELE_NOERROR) {
    return 0;
  }
  ZEL_ErrorToString(error, text);
  printf("%s failed: %d (%s)\n", what, error, text);
  return 1;
}

/* One period of 2.5 V +- 2 V, built by rotating a unit vector (no libm
 * needed): cos and sin of 2 pi / 100. */
static void FillSine(double* waveform) {
  const double c = 0.99802672842827156;
  const double s = 0.06279051952931337;
  double x = 1.0;
  double y = 0.0;
  int i;
  for (i = 0; i < WAVEFORM_VALUES; ++i) {
    double nextX = x * c - y * s;
    waveform[i] = 2.5 + 2.0 * y;
    y = x * s + y * c;
    x = nextX;
  }
}

int main(int argc, char** argv) {
  /* AIN0, AIN1, and stream-out 0: one value of the waveform per scan. */
  const int scanList[NUM_ADDRESSES] = {0, 2, STREAM_OUT0};
  double scanRate = argc > 2 ? atof(argv[2]) : 1000.0;
  double waveform[WAVEFORM_VALUES];
  double* values = NULL;
  double dac0 = 0.0;
  int scansPerRead = 0;
  int handle = 0;
  int deviceBacklog = 0;
  int hostBacklog = 0;
  int reads = 0;
  int error = 0;

  if (argc < 2) {
    printf("Usage: %s IDENTIFIER [SCAN_RATE]\n", argv[0]);
    return 2;
  }
  if (Check("ZEL_OpenS", ZEL_OpenS("ANY", "ETHERNET", argv[1], &handle))) {
    return 1;
  }
  FillSine(waveform);
  /* The waveform is in the device before the stream starts; both use the
   * same scan rate (a mismatch is refused with 1234). */
  if (Check("ZEL_PeriodicStreamOut",
            ZEL_PeriodicStreamOut(handle, 0, DAC0, scanRate, WAVEFORM_VALUES, waveform))) {
    ZEL_Close(handle);
    return 1;
  }
  scansPerRead = (int)(scanRate / 10.0);
  if (scansPerRead < 1) {
    scansPerRead = 1;
  }
  values = malloc(sizeof(double) * (size_t)scansPerRead * NUM_INPUTS);
  if (values == NULL) {
    printf("out of memory\n");
    ZEL_Close(handle);
    return 1;
  }
  error = ZEL_eStreamStart(handle, scansPerRead, NUM_ADDRESSES, scanList, &scanRate);
  if (error != ZELE_NOERROR && error != ZELE_DEFAULT_CALIBRATION_USED) {
    Check("ZEL_eStreamStart", error);
    free(values);
    ZEL_Close(handle);
    return 1;
  }
  printf("Playing a %.1f Hz sine on DAC0 while streaming AIN0 and AIN1 at %.1f scans per second\n",
         scanRate / WAVEFORM_VALUES, scanRate);
  for (reads = 0; reads < 10; ++reads) {
    if (Check("ZEL_eStreamRead", ZEL_eStreamRead(handle, values, &deviceBacklog, &hostBacklog))) {
      break;
    }
    /* Only stream-in addresses come back: two values per scan. */
    if (reads % 3 == 0 && ZEL_eReadName(handle, "DAC0", &dac0) == ZELE_NOERROR) {
      printf("  read %d: AIN0 %8.4f V, AIN1 %8.4f V, DAC0 now %6.3f V\n", reads, values[0], values[1], dac0);
    }
  }
  error = reads == 10 ? ZELE_NOERROR : 1;
  Check("ZEL_eStreamStop", ZEL_eStreamStop(handle));
  printf("Played %d scans' worth of the sine\n", reads * scansPerRead);
  free(values);
  ZEL_Close(handle);
  return error == ZELE_NOERROR ? 0 : 1;
}
