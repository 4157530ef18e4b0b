/*
 * Empties a device's stream endpoint by reading into a scratch buffer until a read returns
 * nothing. FlushConnection looks the endpoint up first, so an unknown device type throws even for
 * operations that are not drained.
 */
#include "posix/NixUSBFlusher.h"

#include "os_indep/transport/Connection.h"

int NixUSBFlusher::FlushConnection(const Connection& connection, ZKUSB_TRANSFER_OPERATION operation,
                                   ZEL_DeviceType deviceType) {
  int endpoint = GetEndpoint(deviceType, operation);
  if (operation != ZKUSB_STREAM) {
    return 0;
  }
  libusb_device_handle* handle = connection.GetLowlevelHandle().GetAsPtr();
  // Twice: a packet in the device's own buffer may arrive after the first
  // pass found the endpoint empty.
  int drained = FlushHelper(handle, endpoint, operation, FLUSH_TIMEOUT_MS);
  drained += FlushHelper(handle, endpoint, operation, FLUSH_TIMEOUT_MS);
  return drained;
}

int NixUSBFlusher::FlushHelper(libusb_device_handle* handle, int endpoint, ZKUSB_TRANSFER_OPERATION,
                               int timeoutMs) {
  int drained = 0;
  // A pass is capped at 4096 reads of 512 bytes, which is 2,097,152 bytes.
  for (int reads = 0; reads < MAX_READS_PER_PASS; ++reads) {
    int moved = ZKUSB_DoTransfer(handle, endpoint, scratch, SCRATCH_BYTES, timeoutMs);
    if (moved <= 0) {
      break;
    }
    drained += moved;
  }
  return drained;
}
