/*
 * Adapts the device's USB command connection to the stream reader's interface. Each call locks the
 * weak reference. A connection already released becomes a thrown bad_weak_ptr, except in
 * EndConnection, which then does nothing. Stream reads pass through the command connection's
 * transfer lock, so they alternate with commands.
 */
#include "posix/NixUSBAutoResponseConnection.h"

#include <boost/smart_ptr/bad_weak_ptr.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "include/ZelmarkDaq.h"
#include "os_indep/log/Logger.h"
#include "posix/NixUSBConnection.h"

namespace {

// A connection already gone is a broken weak reference, as for every other
// operation on a closed device.
boost::shared_ptr<NixUSBConnection> UsbConnectionOf(const boost::weak_ptr<NixUSBConnection>& connection) {
  boost::shared_ptr<NixUSBConnection> current = connection.lock();
  if (!current) {
    throw boost::bad_weak_ptr();
  }
  return current;
}

}  // namespace

NixUSBAutoResponseConnection::NixUSBAutoResponseConnection(const boost::shared_ptr<NixUSBConnection>& usb,
                                                           int userHandle, ZEL_DeviceType type, unsigned timeoutMs)
    : AutoResponseConnection(userHandle), connection(usb), type(type), timeout(timeoutMs) {}

int NixUSBAutoResponseConnection::ReadStream(uint8_t* bytes, int numBytes, int bytesPerPacket, int waitMs) {
  // A wait of 0 ms or less is raised to 1 ms, so even a poll submits a transfer with a real
  // time-out.
  int moved = UsbConnectionOf(connection)->ReadStreamBytes(bytes, numBytes, waitMs < 1 ? 1 : waitMs);
  if (moved > 0) {
    boost::shared_ptr<Logger> logger = Logger::GetLogger();
    if (logger->WouldLog(ZEL_STREAM_PACKET)) {
      // Logs the received bytes in packet-sized pieces, so bytesPerPacket must be above 0. For
      // example, 1100 bytes with bytesPerPacket 512 gives pieces of 512, 512 and 76.
      for (int offset = 0; offset < moved; offset += bytesPerPacket) {
        logger->LogStreamPacket(userHandle, ZEL_READ, bytes + offset, std::min(bytesPerPacket, moved - offset),
                                "stream");
      }
    }
    return moved;
  }
  // Reached for 0 (nothing in time, errno ETIMEDOUT) and for -1 (device closed with ENODEV, or
  // transfer failed), so both are recorded.
  RecordError(errno);
  // These diagnostics appear only when the variable is set, and only for time-outs.
  if (moved == 0 && getenv("ZELMARK_ZEL_NIX_USB_TIMEOUT_TEST") != nullptr) {
    fprintf(stderr, "NixUSBAutoResponseConnection::ReadStream r == 0.\n");
    fprintf(stderr, "  timeout: %d\n", waitMs);
    fprintf(stderr, "  numBytes: %d\n", numBytes);
    fprintf(stderr, "  bytesPerPacket: %d\n", bytesPerPacket);
    perror("  ZKUSB_StreamTO");
  }
  return moved;
}

void NixUSBAutoResponseConnection::InitialFlushIfNeeded() {
  UsbConnectionOf(connection)->FlushStreamEndpoint(type);
}

void NixUSBAutoResponseConnection::EndConnection() {
  boost::shared_ptr<NixUSBConnection> current = connection.lock();
  if (current) {
    current->CancelStreamTransfer(type);
  }
}
