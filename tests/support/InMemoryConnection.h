#ifndef ZEL_TESTS_SUPPORT_INMEMORYCONNECTION_H
#define ZEL_TESTS_SUPPORT_INMEMORYCONNECTION_H

#include "include/ZelmarkDaq.h"
#include "os_indep/transport/Connection.h"

// Base of the tests' in-memory connections: no transport to close, flush or
// reconnect. Subclasses supply the byte exchange and what they script.
class InMemoryConnection : public Connection {
 public:
  using Connection::Connection;

  void CloseAnyConnections() override {}
  void AbortAnyConnections() override {}
  void InitialFlushIfNeeded(ZEL_DeviceType) override {}
  bool PassiveReconnect() override { return false; }
  bool ActiveReconnect() override { return false; }
  bool NeedsActiveReconnect() override { return false; }
  bool NeedsSearchReconnect() override { return false; }
  int GetUSBMaxPacketSize() override { return 64; }
};

#endif
