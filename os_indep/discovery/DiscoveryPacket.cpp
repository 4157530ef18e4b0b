/*
 * Builds the discovery request and classifies the datagrams that answer it, with no sockets
 * involved. GetProductIDCommand fills a 12-byte request. GetDeviceTypeFromDiscoveryResponse checks
 * an answer and reads its product ID. ProcessAnswer merges an accepted answer into the candidate
 * list, and AddAnswer and ReceiveAnswer wrap it. ReceiveAnswer also updates a process-wide count
 * of malformed answers, shared by all threads.
 */
#include "os_indep/discovery/DiscoveryPacket.h"

#include <atomic>

#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/device/DeviceUtilities.h"
#include "os_indep/log/Logger.h"

namespace {

// Only a counter, with no other data ordered around it, so relaxed atomic operations are enough.
std::atomic<uint64_t> malformedAnswers{0};

}  // namespace

int DiscoveryPacket::GetProductIDCommand(unsigned char* bytes, int transactionID) {
  const unsigned char command[COMMAND_SIZE] = {
      0,
      0,  // transaction id, set below
      0,
      0,  // protocol id
      0,
      6,   // length
      1,   // unit id
      76,  // feedback function
      0,   // read
      PRODUCT_ID_ADDRESS >> 8,
      PRODUCT_ID_ADDRESS & 0xFF,  // address
      1,                          // register count
  };
  for (int i = 0; i < COMMAND_SIZE; ++i) {
    bytes[i] = command[i];
  }
  // Only the low 16 bits of the id are sent, high byte first. For example, 70000 is sent as bytes
  // 0x11 and 0x70.
  bytes[0] = static_cast<unsigned char>((transactionID >> 8) & 0xFF);
  bytes[1] = static_cast<unsigned char>(transactionID & 0xFF);
  // The length field (6) counts the bytes after byte 5, so this returns 12, the same as
  // COMMAND_SIZE.
  return ((bytes[4] << 8) | bytes[5]) + 6;
}

int DiscoveryPacket::GetProductIDCommand(unsigned char* bytes) {
  return GetProductIDCommand(bytes, LibraryConfigurations::GetInstance()->GenerateTransactionID(1));
}

bool DiscoveryPacket::GetDeviceTypeFromDiscoveryResponse(const unsigned char* bytes, int count,
                                                         ZEL_DeviceType* type) {
  if (bytes == nullptr || count != ANSWER_SIZE || DeviceUtilities::IsErrorBitSet(bytes, 7)) {
    return false;
  }
  // The product ID is read high byte first from bytes 8-9.
  ZEL_DeviceType productID = (bytes[8] << 8) | bytes[9];
  if (!DeviceUtilities::IsResolvedDeviceType(productID)) {
    return false;
  }
  *type = productID;
  return true;
}

bool DiscoveryPacket::IsAcceptedAnswer(const unsigned char* bytes, int count, ZEL_DeviceType requested,
                                       ZEL_DeviceType* type) {
  ZEL_DeviceType found = ZEL_NULL_DEV_TYPE;
  if (!GetDeviceTypeFromDiscoveryResponse(bytes, count, &found) ||
      !DeviceUtilities::DeviceTypeMatch(requested, found)) {
    return false;
  }
  *type = found;
  return true;
}

DiscoveryPacket::AnswerOutcome DiscoveryPacket::ProcessAnswer(const unsigned char* bytes, int count,
                                                              uint32_t senderIP, int senderPort,
                                                              ZEL_DeviceType requested,
                                                              std::vector<NetworkResponse>* candidates) {
  ZEL_DeviceType type = ZEL_NULL_DEV_TYPE;
  if (!GetDeviceTypeFromDiscoveryResponse(bytes, count, &type)) {
    return AnswerOutcome::MALFORMED;
  }
  if (!DeviceUtilities::DeviceTypeMatch(requested, type)) {
    return AnswerOutcome::OTHER_TYPE;
  }
  // Looks for the sender by address and port. The first match is only marked answered, and its
  // type and other fields are left unchanged.
  for (NetworkResponse& known : *candidates) {
    if (known.ip == senderIP && known.port == senderPort) {
      known.answered = true;
      return AnswerOutcome::KNOWN;
    }
  }
  // A new candidate has no failure days and a null `extra`.
  NetworkResponse candidate;
  candidate.ip = senderIP;
  candidate.port = senderPort;
  candidate.deviceType = type;
  candidate.answered = true;
  candidates->push_back(candidate);
  return AnswerOutcome::ADDED;
}

bool DiscoveryPacket::AddAnswer(const unsigned char* bytes, int count, uint32_t senderIP, int senderPort,
                                ZEL_DeviceType requested, std::vector<NetworkResponse>* candidates) {
  // A KNOWN answer still marks its candidate answered, but this returns false.
  return ProcessAnswer(bytes, count, senderIP, senderPort, requested, candidates) == AnswerOutcome::ADDED;
}

DiscoveryPacket::AnswerOutcome DiscoveryPacket::ReceiveAnswer(const unsigned char* bytes, int count,
                                                              uint32_t senderIP, int senderPort,
                                                              ZEL_DeviceType requested,
                                                              std::vector<NetworkResponse>* candidates) {
  AnswerOutcome outcome = ProcessAnswer(bytes, count, senderIP, senderPort, requested, candidates);
  // Only malformed answers are counted and logged. OTHER_TYPE answers are dropped silently.
  if (outcome == AnswerOutcome::MALFORMED) {
    malformedAnswers.fetch_add(1, std::memory_order_relaxed);
    Logger::GetLogger()->Logf(ZEL_DEBUG, "Dropped a malformed discovery answer of %d bytes from %s:%d", count,
                              DeviceUtilities::ConvertIPToPresentation(senderIP).c_str(), senderPort);
  }
  return outcome;
}

uint64_t DiscoveryPacket::MalformedAnswerCount() {
  return malformedAnswers.load(std::memory_order_relaxed);
}

ZEL_ConnectionType DiscoveryPacket::MediumOfPort(int port) {
  // Any port other than 502 maps to Ethernet, including ports other than 52362.
  return port == WIFI_PORT ? ZEL_CONNECTION_TYPE_WIFI : ZEL_CONNECTION_TYPE_ETHERNET;
}
