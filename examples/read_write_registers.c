/* Opens the demo device and reads and writes registers by name and by
 * address. The demo device answers without hardware: reads give zeros.
 *
 * Usage: read_write_registers [CONSTANTS_FILE]
 * Register names come from the installed constants file unless another one
 * is given. */
#include <stdio.h>
#include <string.h>

#include "ZelmarkDaq.h"

/* Returns 0 on success. Otherwise it prints the code and its text and returns 1, so each call site
   can write if (Check(...)) return 1. */
static int Check(const char* what, int error) {
  char text[ZEL_MAX_TEXT_SIZE];
  if (error == ZELE_NOERROR) {
    return 0;
  }
  ZEL_ErrorToString(error, text);
  printf("%s failed: %d (%s)\n", what, error, text);
  return 1;
}

int main(int argc, char** argv) {
  int handle = 0;
  int deviceType = 0, connectionType = 0, serialNumber = 0, ipAddress = 0, port = 0, maxBytes = 0;
  double value = 0;
  int address = 0, type = 0, failedAddress = -1;
  const char* names[2] = {"AIN0", "TEST"};
  double values[2] = {0, 0};
  char text[ZEL_STRING_MAX_SIZE + 1];

  /* Without an argument, name lookups use the constants file the library is configured with. */
  if (argc > 1 && Check("ZEL_LoadConstantsFromFile", ZEL_LoadConstantsFromFile(argv[1]))) {
    return 1;
  }
  if (Check("ZEL_OpenS", ZEL_OpenS("ANY", "ANY", "ZEL_DEMO_MODE", &handle))) {
    return 1;
  }
  /* The return code is not checked. The outputs start at 0 and stay 0 if the call fails; the IP
     address and port are read but not printed. */
  ZEL_GetHandleInfo(handle, &deviceType, &connectionType, &serialNumber, &ipAddress, &port, &maxBytes);
  printf(
      "Opened the demo device: handle %d, device type %d, connection type %d, serial number %d, "
      "max bytes per packet %d\n",
      handle, deviceType, connectionType, serialNumber, maxBytes);

  /* This lookup needs only the constants, not the device; a name that is not found gives address
     and type -1. */
  if (Check("ZEL_NameToAddress", ZEL_NameToAddress("DAC0", &address, &type))) {
    return 1;
  }
  printf("DAC0 is register %d of type %d\n", address, type);
  if (Check("ZEL_eWriteName", ZEL_eWriteName(handle, "DAC0", 2.5))) {
    return 1;
  }
  printf("Wrote 2.5 to DAC0 by name\n");
  if (Check("ZEL_eReadName", ZEL_eReadName(handle, "AIN0", &value))) {
    return 1;
  }
  printf("Read AIN0 by name: %f\n", value);
  /* Address functions take the data type from the caller, not from the register map, so FLOAT32
     must be given here. */
  if (Check("ZEL_eWriteAddress", ZEL_eWriteAddress(handle, 1002, ZEL_FLOAT32, 1.25))) {
    return 1;
  }
  printf("Wrote 1.25 to address 1002 (DAC1) as FLOAT32\n");
  if (Check("ZEL_eReadAddress", ZEL_eReadAddress(handle, 55100, ZEL_UINT32, &value))) {
    return 1;
  }
  printf("Read address 55100 (TEST) as UINT32: %.0f\n", value);
  /* Both names are resolved before anything is sent. failedAddress keeps -1 unless a device error
     names an address. */
  if (Check("ZEL_eReadNames", ZEL_eReadNames(handle, 2, names, values, &failedAddress))) {
    return 1;
  }
  printf("Read AIN0 and TEST in one packet: %f, %.0f\n", values[0], values[1]);
  /* text holds 49 characters plus the terminating zero. */
  memset(text, 0, sizeof(text));
  if (Check("ZEL_eReadNameString", ZEL_eReadNameString(handle, "DEVICE_NAME_DEFAULT", text))) {
    return 1;
  }
  printf("Read DEVICE_NAME_DEFAULT: \"%s\"\n", text);

  /* Fails with 1224 only if the handle is no longer open. */
  if (Check("ZEL_Close", ZEL_Close(handle))) {
    return 1;
  }
  printf("Closed handle %d\n", handle);
  return 0;
}
