#ifndef ZEL_POSIX_NIXTCPAUTORESPONSECONNECTION_H
#define ZEL_POSIX_NIXTCPAUTORESPONSECONNECTION_H

#include <mutex>

#include "os_indep/stream/AutoResponseConnection.h"

// The stream socket of a network device: a TCP connection of its own to the
// device's stream port, read only by the stream's reader thread.
class NixTCPAutoResponseConnection : public AutoResponseConnection {
 public:
  // Takes ownership of a connected socket.
  NixTCPAutoResponseConnection(int socket, int userHandle, unsigned timeoutMs);
  ~NixTCPAutoResponseConnection() override;

  int ReadStream(uint8_t* bytes, int numBytes, int bytesPerPacket, int waitMs) override;
  void SetTimeoutMS(unsigned timeoutMs) override;
  unsigned GetTimeoutMS() const override { return timeout.load(); }
  void CloseAnyStreamConnections() override;
  void InitialFlushIfNeeded() override {}
  void EndConnection() override;
  void GetHostReceiveBuffer(unsigned* size, unsigned* waiting) override;
  bool SharesCommandConnection() const override { return false; }
  void SetGatherBytes(int bytes) override;

 private:
  std::mutex socketLock;  // guards the close against the peeks of the status call
  int socket;
  std::atomic<unsigned> timeout;
};

#endif
