#ifndef ZEL_POSIX_NIXUSBAUTORESPONSECONNECTION_H
#define ZEL_POSIX_NIXUSBAUTORESPONSECONNECTION_H

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "os_indep/device/DeviceTypes.h"
#include "os_indep/stream/AutoResponseConnection.h"

class NixUSBConnection;

// A view on the stream endpoint of the device's USB connection. It holds that
// connection weakly: a reconnection replaces it, which ends the stream, and
// the reader thread never keeps the device itself alive.
class NixUSBAutoResponseConnection : public AutoResponseConnection {
 public:
  NixUSBAutoResponseConnection(const boost::shared_ptr<NixUSBConnection>& connection, int userHandle,
                               ZEL_DeviceType type, unsigned timeoutMs);
  ~NixUSBAutoResponseConnection() override = default;

  int ReadStream(uint8_t* bytes, int numBytes, int bytesPerPacket, int waitMs) override;
  void SetTimeoutMS(unsigned timeoutMs) override { timeout.store(timeoutMs); }
  unsigned GetTimeoutMS() const override { return timeout.load(); }
  void CloseAnyStreamConnections() override {}
  void InitialFlushIfNeeded() override;
  void EndConnection() override;
  void GetHostReceiveBuffer(unsigned* size, unsigned* waiting) override {
    *size = 0;
    *waiting = 0;
  }
  bool SharesCommandConnection() const override { return true; }

 private:
  boost::weak_ptr<NixUSBConnection> connection;
  const ZEL_DeviceType type;
  std::atomic<unsigned> timeout;
};

#endif
