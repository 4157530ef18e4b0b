#ifndef ZEL_OS_INDEP_TRANSPORT_PADDEDPACKETCONNECTION_H
#define ZEL_OS_INDEP_TRANSPORT_PADDEDPACKETCONNECTION_H

#include "os_indep/transport/CuratedConnection.h"

// For devices that expect two zero bytes before every packet: the packet plus
// its two zeros go out as one write, and must fit the device's packet limit
// (else 1278, nothing sent). Reads pass through.
class PaddedPacketConnection : public CuratedConnection {
 public:
  static constexpr int NUM_PADDING_BYTES = 2;
  static constexpr size_t kStackPacketBytes = 256;

  using CuratedConnection::CuratedConnection;
  void WriteBytes(const uint8_t* bytes, int count, int timeoutMs) override;
  void ReadBytes(uint8_t* bytes, int count, int* numRead, int timeoutMs) override;
};

#endif
