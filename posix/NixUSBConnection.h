#ifndef ZEL_POSIX_NIXUSBCONNECTION_H
#define ZEL_POSIX_NIXUSBCONNECTION_H

#include <mutex>

#include "os_indep/transport/Connection.h"
#include "posix/NixUSBFlusher.h"

// The command connection to a claimed USB device: bulk transfers on the
// device type's command endpoints.
//
// Locks: the transfer lock serialises writes, reads and the initial flush;
// CloseAnyConnections takes it and then the close lock, so it waits for a
// transfer in progress. The abort path takes neither.
class NixUSBConnection : public Connection {
 public:
  static constexpr int USB_MAX_PACKET_SIZE = 512;

  NixUSBConnection(int port, int state, int usbIdentifier, const LowLevelHandle& lowLevelHandle, int userHandle);
  ~NixUSBConnection() override;

  void CloseAnyConnections() override;
  void AbortAnyConnections() override;
  void CloseConnection();

  void InitialFlushIfNeeded(ZEL_DeviceType type) override;
  // A USB connection cannot revive itself: a fresh open finds the device.
  bool PassiveReconnect() override { return false; }
  bool ActiveReconnect() override { return false; }
  bool NeedsActiveReconnect() override { return false; }
  bool NeedsSearchReconnect() override { return true; }
  int GetUSBMaxPacketSize() override { return USB_MAX_PACKET_SIZE; }

  // Stream endpoint. A read takes the transfer lock, so stream reads and
  // commands alternate on the one device. Returns the bytes received, 0 when
  // none arrived in time, -1 when the device is closed or the transfer
  // failed (errno set).
  int ReadStreamBytes(uint8_t* bytes, int count, int timeoutMs);
  void FlushStreamEndpoint(ZEL_DeviceType type);
  // Takes no lock: it ends a stream read in progress.
  void CancelStreamTransfer(ZEL_DeviceType type);
  int GetBusLocation() const override { return busLocation; }
  // Set once by the opener, before the connection is shared.
  void SetBusLocation(int location) { busLocation = location; }

 protected:
  // 1261 nothing sent (or closed), 1262 part sent.
  void WriteBytesToDevice(const uint8_t* bytes, int count, int timeoutMs) override;
  // 1263 nothing received (*numRead -1 when closed); returns 1264 for a count other than asked.
  int ReadBytesFromDevice(uint8_t* bytes, int count, int* numRead, int timeoutMs) override;

 private:
  void CloseDeviceIfOpen();
  // A transfer that could not be cancelled leaves the device out of service.
  void NoteIfBroken(libusb_device_handle* handle);

  std::mutex transferLock;
  std::mutex closeLock;
  NixUSBFlusher flusher;
  int busLocation = -1;
};

#endif
