/*
 * Passes packets to the wrapped connection unchanged, but first refuses any write larger than the
 * device's packet limit; reads pass straight through.
 */
#include "os_indep/transport/UndecoratedPacketConnection.h"

#include "include/ZelmarkDaq.h"
#include "os_indep/log/Logger.h"

void UndecoratedPacketConnection::WriteBytes(const uint8_t* bytes, int count, int timeoutMs) {
  if (count < 0 || (count > 0 && bytes == nullptr)) {
    throw static_cast<int>(ZELE_INVALID_LENGTH);
  }
  // Here the limit applies to the payload alone, with no padding added, and the refused packet is
  // logged before the throw.
  if (connection->GetDevAttributes().GetPacketMaxNumBytes() < count) {
    Logger::GetLogger()->LogPacket(connection->GetUserHandle(), ZEL_WRITE, bytes, count,
                                   "Packet is too large for the connection (ZELE_PACKET_SIZE_TOO_LARGE)");
    throw static_cast<int>(ZELE_PACKET_SIZE_TOO_LARGE);
  }
  connection->WriteBytes(bytes, count, timeoutMs);
}

void UndecoratedPacketConnection::ReadBytes(uint8_t* bytes, int count, int* numRead, int timeoutMs) {
  connection->ReadBytes(bytes, count, numRead, timeoutMs);
}
