#ifndef ZEL_OS_INDEP_TRANSPORT_DEMOUSBCONNECTION_H
#define ZEL_OS_INDEP_TRANSPORT_DEMOUSBCONNECTION_H

#include "os_indep/transport/Connection.h"

// The connection of the demo device: no transport at all. Commands to the demo
// device are answered by the demo operation and never reach it; moving bytes
// through it prints a line on standard output and fails with 1221.
class DemoUSBConnection : public Connection {
 public:
  static constexpr int DEMO_IDENTIFIER = -2;
  static constexpr int DEMO_LOWLEVEL_HANDLE = -2;

  DemoUSBConnection(int port, int state, int identifier, const LowLevelHandle& lowLevelHandle, int userHandle);

  void CloseAnyConnections() override {}
  void AbortAnyConnections() override {}
  void InitialFlushIfNeeded(ZEL_DeviceType) override {}
  bool PassiveReconnect() override { return true; }
  bool ActiveReconnect() override { return true; }
  bool NeedsActiveReconnect() override { return false; }
  bool NeedsSearchReconnect() override { return false; }
  int GetUSBMaxPacketSize() override { return 64; }

 protected:
  void WriteBytesToDevice(const uint8_t* bytes, int count, int timeoutMs) override;
  int ReadBytesFromDevice(uint8_t* bytes, int count, int* numRead, int timeoutMs) override;
};

#endif
