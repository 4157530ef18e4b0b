/*
 * Prefixes each outgoing packet with two zero bytes and sends both in one write to the wrapped
 * connection, after checking the framed size against the device's packet limit; reads pass through
 * unchanged.
 */
#include "os_indep/transport/PaddedPacketConnection.h"

#include <vector>

#include "include/ZelmarkDaq.h"

void PaddedPacketConnection::WriteBytes(const uint8_t* bytes, int count, int timeoutMs) {
  if (count < 0 || (count > 0 && bytes == nullptr)) {
    throw static_cast<int>(ZELE_INVALID_LENGTH);
  }
  // The zeros count toward the limit: with a 64-byte limit, 62 payload bytes fit and 63 are
  // refused before anything is sent.
  if (connection->GetDevAttributes().GetPacketMaxNumBytes() < count + NUM_PADDING_BYTES) {
    throw static_cast<int>(ZELE_PACKET_SIZE_TOO_LARGE);
  }
  // The zeros and the packet must travel as one transfer. Padded devices
  // take small packets, which are framed on the stack.
  uint8_t stackPacket[kStackPacketBytes];
  std::vector<uint8_t> largePacket;
  uint8_t* padded = stackPacket;
  size_t paddedSize = static_cast<size_t>(count) + NUM_PADDING_BYTES;
  if (paddedSize > sizeof(stackPacket)) {
    largePacket.resize(paddedSize);
    padded = largePacket.data();
  }
  // A zero count still sends the two zeros on their own.
  padded[0] = 0;
  padded[1] = 0;
  std::copy(bytes, bytes + count, padded + NUM_PADDING_BYTES);
  connection->WriteBytes(padded, static_cast<int>(paddedSize), timeoutMs);
}

void PaddedPacketConnection::ReadBytes(uint8_t* bytes, int count, int* numRead, int timeoutMs) {
  connection->ReadBytes(bytes, count, numRead, timeoutMs);
}
