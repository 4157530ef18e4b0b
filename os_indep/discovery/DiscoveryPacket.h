#ifndef ZEL_OS_INDEP_DISCOVERY_DISCOVERYPACKET_H
#define ZEL_OS_INDEP_DISCOVERY_DISCOVERYPACKET_H

#include <cstdint>
#include <vector>

#include "os_indep/device/DeviceTypes.h"
#include "os_indep/discovery/NetworkResponse.h"

// The UDP discovery exchange: a feedback command reading the product ID
// register (65000), and the device's 10-byte answer. Free of sockets so that
// the factory's sending and listening steps, tests and fuzzers share it.
class DiscoveryPacket {
 public:
  static constexpr int COMMAND_SIZE = 12;
  static constexpr int ANSWER_SIZE = 10;
  // Datagrams are received into a buffer of this size; longer ones are cut and ignored.
  static constexpr int MAX_ANSWER_BYTES = 100;
  static constexpr int PRODUCT_ID_ADDRESS = 65000;
  // The answer's UDP source port tells the medium.
  static constexpr int WIFI_PORT = 502;
  static constexpr int ETHERNET_PORT = 52362;

  // GetProductIDCommand with a given transaction id; returns the size (bytes 4-5 + 6).
  static int GetProductIDCommand(unsigned char* bytes, int transactionID);
  // The same with a fresh id from the process-wide generator (mode 1).
  static int GetProductIDCommand(unsigned char* bytes);

  // The product ID of a well-formed answer: exactly 10 bytes, error bit of
  // the function byte clear, and a resolved device type. False otherwise.
  static bool GetDeviceTypeFromDiscoveryResponse(const unsigned char* bytes, int count, ZEL_DeviceType* type);
  // A well-formed answer whose type is also the one asked for.
  static bool IsAcceptedAnswer(const unsigned char* bytes, int count, ZEL_DeviceType requested,
                               ZEL_DeviceType* type);
  enum class AnswerOutcome {
    ADDED,       // a new candidate
    KNOWN,       // an existing candidate, now marked answered
    OTHER_TYPE,  // well-formed, from a type not asked for
    MALFORMED,   // wrong size, error bit set or unknown product ID
  };

  // One received datagram of the listening step: an accepted answer from a
  // new address and port adds a candidate of that type marked answered; from
  // a known one it only marks it answered. Anything else changes nothing.
  static AnswerOutcome ProcessAnswer(const unsigned char* bytes, int count, uint32_t senderIP, int senderPort,
                                     ZEL_DeviceType requested, std::vector<NetworkResponse>* candidates);
  // ProcessAnswer; returns whether a candidate was added.
  static bool AddAnswer(const unsigned char* bytes, int count, uint32_t senderIP, int senderPort,
                        ZEL_DeviceType requested, std::vector<NetworkResponse>* candidates);
  // ProcessAnswer for a datagram off the discovery socket: a malformed one
  // is also counted and logged at level ZEL_DEBUG with its sender.
  static AnswerOutcome ReceiveAnswer(const unsigned char* bytes, int count, uint32_t senderIP, int senderPort,
                                     ZEL_DeviceType requested, std::vector<NetworkResponse>* candidates);
  // Malformed answers dropped by ReceiveAnswer during the life of the process.
  static uint64_t MalformedAnswerCount();
  // 502 WiFi, anything else Ethernet.
  static ZEL_ConnectionType MediumOfPort(int port);
};

#endif
