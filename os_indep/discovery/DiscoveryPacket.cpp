#include "os_indep/discovery/DiscoveryPacket.h"

#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/device/DeviceUtilities.h"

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
  bytes[0] = static_cast<unsigned char>((transactionID >> 8) & 0xFF);
  bytes[1] = static_cast<unsigned char>(transactionID & 0xFF);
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

bool DiscoveryPacket::AddAnswer(const unsigned char* bytes, int count, uint32_t senderIP, int senderPort,
                                ZEL_DeviceType requested, std::vector<NetworkResponse>* candidates) {
  ZEL_DeviceType type = ZEL_NULL_DEV_TYPE;
  if (!IsAcceptedAnswer(bytes, count, requested, &type)) {
    return false;
  }
  for (NetworkResponse& known : *candidates) {
    if (known.ip == senderIP && known.port == senderPort) {
      known.answered = true;
      return false;
    }
  }
  NetworkResponse candidate;
  candidate.ip = senderIP;
  candidate.port = senderPort;
  candidate.deviceType = type;
  candidate.answered = true;
  candidates->push_back(candidate);
  return true;
}

ZEL_ConnectionType DiscoveryPacket::MediumOfPort(int port) {
  return port == WIFI_PORT ? ZEL_CONNECTION_TYPE_WIFI : ZEL_CONNECTION_TYPE_ETHERNET;
}
