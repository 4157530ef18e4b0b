// Datagrams arriving on the discovery socket: a run of them from a few
// senders. Only well-formed answers add candidates, and never two for one
// address and port; every other datagram is classed as malformed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "os_indep/discovery/DiscoveryPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader reader(data, size);
  std::vector<NetworkResponse> candidates;
  ZEL_DeviceType requested = reader.Byte();
  for (int datagram = 0; datagram < 64 && !reader.Empty(); ++datagram) {
    uint8_t sender = reader.Byte();
    int port = (sender & 0x80) != 0 ? DiscoveryPacket::WIFI_PORT : DiscoveryPacket::ETHERNET_PORT;
    std::vector<uint8_t> bytes = reader.Bytes(reader.Byte() % (DiscoveryPacket::MAX_ANSWER_BYTES + 1));
    ZEL_DeviceType type = 0;
    bool wellFormed =
        DiscoveryPacket::GetDeviceTypeFromDiscoveryResponse(bytes.data(), static_cast<int>(bytes.size()), &type);
    size_t before = candidates.size();
    DiscoveryPacket::AnswerOutcome outcome = DiscoveryPacket::ProcessAnswer(
        bytes.data(), static_cast<int>(bytes.size()), sender & 0x07, port, requested, &candidates);
    bool added = outcome == DiscoveryPacket::AnswerOutcome::ADDED;
    if ((outcome == DiscoveryPacket::AnswerOutcome::MALFORMED) == wellFormed ||
        candidates.size() != before + (added ? 1 : 0) ||
        (wellFormed && bytes.size() != static_cast<size_t>(DiscoveryPacket::ANSWER_SIZE))) {
      abort();
    }
  }
  std::set<std::pair<uint32_t, int>> seen;
  for (const NetworkResponse& candidate : candidates) {
    if (!seen.insert({candidate.ip, candidate.port}).second) {
      abort();
    }
  }
  return 0;
}
