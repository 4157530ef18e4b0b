#ifndef ZEL_OS_INDEP_TRANSPORT_UNDECORATEDPACKETCONNECTION_H
#define ZEL_OS_INDEP_TRANSPORT_UNDECORATEDPACKETCONNECTION_H

#include "os_indep/transport/CuratedConnection.h"

// Packets go out unchanged; one larger than the device's packet limit is
// logged as refused and fails with 1278 without being sent.
class UndecoratedPacketConnection : public CuratedConnection {
 public:
  using CuratedConnection::CuratedConnection;
  void WriteBytes(const uint8_t* bytes, int count, int timeoutMs) override;
  void ReadBytes(uint8_t* bytes, int count, int* numRead, int timeoutMs) override;
};

#endif
