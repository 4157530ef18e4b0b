#ifndef ZEL_POSIX_NIXUSBFLUSHER_H
#define ZEL_POSIX_NIXUSBFLUSHER_H

#include <libusb.h>

#include <cstdint>

#include "os_indep/device/DeviceTypes.h"
#include "posix/ZKUSB.h"

class Connection;

// Drains what a device left on an endpoint before a connection uses it.
class NixUSBFlusher {
 public:
  static constexpr int SCRATCH_BYTES = 512;
  static constexpr int FLUSH_TIMEOUT_MS = 1;
  // A device that never stops sending cannot hold a flush forever.
  static constexpr int MAX_READS_PER_PASS = 4096;

  // Looks the endpoints of the device type up (1222 for a type without USB,
  // 1221 for an operation it does not have); for the stream operation drains
  // the stream endpoint twice. Returns the bytes drained.
  int FlushConnection(const Connection& connection, ZKUSB_TRANSFER_OPERATION operation, ZEL_DeviceType deviceType);
  // Reads SCRATCH_BYTES at a time until a read returns nothing.
  int FlushHelper(libusb_device_handle* handle, int endpoint, ZKUSB_TRANSFER_OPERATION operation, int timeoutMs);

 private:
  uint8_t scratch[SCRATCH_BYTES] = {};
};

#endif
