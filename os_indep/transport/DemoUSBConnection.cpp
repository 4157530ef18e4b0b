/*
 * The demo device's connection: the close, flush and reconnect hooks do nothing or report success,
 * and any byte move prints a line and throws.
 */
#include "os_indep/transport/DemoUSBConnection.h"

#include <cstdio>

#include "include/ZelmarkDaq.h"

DemoUSBConnection::DemoUSBConnection(int port, int state, int identifier, const LowLevelHandle& lowLevelHandle,
                                     int userHandle)
    : Connection(ZEL_CONNECTION_TYPE_USB, ZEL_PROTOCOL_USB, port, state, identifier, lowLevelHandle, userHandle) {}

void DemoUSBConnection::WriteBytesToDevice(const uint8_t*, int, int) {
  printf("DemoUSBConnectionm WriteBytes\n");
  fflush(stdout);
  // The unknown-error code, thrown as an int like every transport error.
  throw static_cast<int>(ZELE_UNKNOWN_ERROR);
}

int DemoUSBConnection::ReadBytesFromDevice(uint8_t*, int, int* numRead, int) {
  *numRead = 0;
  printf("DemoUSBConnectionm ReadBytes\n");
  fflush(stdout);
  throw static_cast<int>(ZELE_UNKNOWN_ERROR);
}
