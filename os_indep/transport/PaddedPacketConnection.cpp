#include "os_indep/transport/PaddedPacketConnection.h"

#include <vector>

#include "include/ZelmarkDaq.h"

void PaddedPacketConnection::WriteBytes(const uint8_t* bytes, int count, int timeoutMs) {
  if (count < 0 || (count > 0 && bytes == nullptr)) {
    throw static_cast<int>(ZELE_INVALID_LENGTH);
  }
  if (connection->GetDevAttributes().GetPacketMaxNumBytes() < count + NUM_PADDING_BYTES) {
    throw static_cast<int>(ZELE_PACKET_SIZE_TOO_LARGE);
  }
  // The zeros and the packet must travel as one transfer.
  std::vector<uint8_t> padded(static_cast<size_t>(count) + NUM_PADDING_BYTES, 0);
  std::copy(bytes, bytes + count, padded.begin() + NUM_PADDING_BYTES);
  connection->WriteBytes(padded.data(), static_cast<int>(padded.size()), timeoutMs);
}

void PaddedPacketConnection::ReadBytes(uint8_t* bytes, int count, int* numRead, int timeoutMs) {
  connection->ReadBytes(bytes, count, numRead, timeoutMs);
}
