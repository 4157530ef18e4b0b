/*
 * Recovers a broken TCP connection to a device in two ways. A passive attempt reads from the old
 * socket and counts any data as proof that it works. An active attempt first sends a UDP
 * product-ID probe to the device's address; only when a device of the right type answers does it
 * close the old connection and open a new TCP socket. Each success clears the broken flag and
 * resets that attempt counter, and NeedsActiveReconnect and NeedsSearchReconnect turn the counts
 * into the next step. A connect that StartConnectionWithConnect leaves unfinished is kept in
 * pendingSocket and waited on again by the next active attempt.
 */
#include "posix/NetworkReconnector.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "include/ZelmarkDaq.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/device/DeviceUtilities.h"
#include "os_indep/log/Logger.h"
#include "os_indep/util/Platform.h"
#include "os_indep/util/StopToken.h"
#include "posix/NixTCPConnection.h"
#include "posix/TCPConnector.h"

// Shared by every instance and thread; relaxed increments suffice because nothing else is ordered
// by this counter.
std::atomic<uint64_t> NetworkReconnector::rejectedProbeAnswers{0};

NetworkReconnector::NetworkReconnector(NixTCPConnection* connection) : connection(connection) {}

NetworkReconnector::~NetworkReconnector() {
  if (pendingSocket > 0) {
    TCPConnector::CloseTCPConnection(pendingSocket);
  }
}

// A partial read (ZELE_INCORRECT_NUM_RESPONSE_BYTES with numRead above 0) still shows that the
// socket carries data, so it counts as a success; any other thrown code fails the attempt. The
// counter rises before the read and is reset only on success, so four failures in a row leave it
// at 4, which NeedsActiveReconnect treats as more than 3.
bool NetworkReconnector::PassiveReconnect() {
  ++passiveAttempts;
  uint8_t bytes[kPassiveReadBytes];
  int numRead = 0;
  bool success = false;
  try {
    connection->ReadBytes(bytes, kPassiveReadBytes, &numRead, kPassiveReadTimeoutMs);
    success = true;
  } catch (int code) {
    success = code == ZELE_INCORRECT_NUM_RESPONSE_BYTES && numRead > 0;
  }
  if (success) {
    passiveAttempts = 0;
    NotifySocketIsOk();
  }
  return success;
}

bool NetworkReconnector::NeedsActiveReconnect() {
  if (!IsBroken()) {
    return false;
  }
  if (passiveAttempts > 3) {
    return true;
  }
  const DevAttributes& attributes = connection->GetDevAttributes();
  return attributes.GetDeviceType() == ZEL_dtHERON && attributes.GetFirmwareVersion() > 1.0148f;
}

bool NetworkReconnector::ReceiveUDPResponse(int fd, int timeoutMs, ZEL_DeviceType deviceType) {
  int ready = Platform::PollOne(fd, POLLIN, timeoutMs);
  if (ready < 0) {
    perror("select in ReceiveUDPResponse");
    throw static_cast<int>(ZELE_SOCKET_ERROR);
  }
  if (ready == 0) {
    return false;
  }
  uint8_t answer[kDiscoveryAnswerBytes];
  // MSG_TRUNC gives the datagram's real length: a longer answer cut to the
  // buffer must not pass for a whole one.
  ssize_t received = recv(fd, answer, sizeof(answer), MSG_DONTWAIT | MSG_TRUNC);
  if (received < 0) {
    return false;
  }
  if (received != kDiscoveryAnswerBytes) {
    rejectedProbeAnswers.fetch_add(1, std::memory_order_relaxed);
    Logger::GetLogger()->Logf(ZEL_WARNING, "Reconnect probe: dropped an answer of %d bytes, expected %d",
                              static_cast<int>(received), kDiscoveryAnswerBytes);
    return false;
  }
  // A set high bit in byte 7 rejects the answer as an error answer, whatever type it carries.
  if ((answer[7] & 0x80) != 0) {
    return false;
  }
  // Bytes 8 and 9 hold the type with the high byte first: 0x01 then 0x02 reads as 258.
  return ((answer[8] << 8) | answer[9]) == static_cast<int>(deviceType);
}

bool NetworkReconnector::ProbeDevice(int timeoutMs) {
  int probe = DeviceUtilities::GetUDPSocket();
  bool answered = false;
  try {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The identifier goes into s_addr unconverted, unlike the port, which passes through htons.
    address.sin_addr.s_addr = static_cast<uint32_t>(connection->GetIdentifier());
    address.sin_port = htons(static_cast<uint16_t>(
        DeviceUtilities::GetDefaultNetworkPort(ZEL_PROTOCOL_UDP, connection->GetConnectionType())));
    unsigned char packet[DeviceUtilities::PRODUCT_ID_COMMAND_BYTES];
    int size = DeviceUtilities::GetProductIDCommand(packet);
    // The probe is sent again every slice of the time-out: a device that
    // comes back (or a datagram lost) during the wait would otherwise cost
    // the rest of the time-out and the reconnect thread's whole next period.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Clock::time_point nextSend = Clock::now();
    // With a 1000 ms time-out and no answer, the probe goes out at 0, 100, 200 … 900 ms, ten sends
    // in all. The loop also ends on a stop, a failed send or a matching answer.
    while (!answered) {
      Clock::time_point now = Clock::now();
      // A stop of the reconnect thread ends the probe with its wait.
      if (now >= deadline || StopToken::CurrentRaised()) {
        break;
      }
      if (now >= nextSend) {
        if (sendto(probe, packet, static_cast<size_t>(size), MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != size) {
          int error = errno;
          Logger::GetLogger()->Logf(ZEL_ERROR, connection->GetUserHandle(), "sendto failed with errno: %d (%s)",
                                    error, Platform::ErrnoText(error).c_str());
          break;
        }
        nextSend = now + std::chrono::milliseconds(kProbeResendMs);
      }
      // A wrong answer ends a wait early; the next send still waits its turn.
      auto waitMs =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::min(nextSend, deadline) - now).count();
      // Each wait runs to the next send or to the deadline, whichever comes first. It is never
      // shorter than 1 ms, so a wait that rounds down to 0 does not spin through poll.
      answered = ReceiveUDPResponse(probe, static_cast<int>(std::max<long long>(1, waitMs)),
                                    connection->GetDevAttributes().GetDeviceType());
    }
  } catch (int) {
    // A socket error from the wait counts as no answer; the probe socket is closed on every path
    // that follows.
    answered = false;
  }
  Platform::CloseSocket(probe);
  return answered;
}

bool NetworkReconnector::CheckUDPConnectivity(int timeoutMs) {
  return ProbeDevice(timeoutMs);
}

// The probe comes first, so a device that is still gone costs no teardown of the old socket. A
// pending socket from an earlier call skips the new connect and is only waited on again; a failed
// wait closes it, so the next attempt connects afresh.
bool NetworkReconnector::ActiveReconnect(int* newSocket) {
  ++activeAttempts;
  int timeoutMs = LibraryConfigurations::GetInstance()->GetInt(ZEL_ETHERNET_OPEN_TIMEOUT_MS);
  if (!ProbeDevice(timeoutMs)) {
    return false;
  }
  // The device answers: the old socket is beyond repair.
  connection->CloseAnyConnections();
  if (pendingSocket == 0) {
    int fd = -1;
    try {
      if (TCPConnector::StartConnectionWithConnect(connection->GetUserFriendlyIdentifier(), connection->GetPort(),
                                                   timeoutMs, &fd, 0)) {
        pendingSocket = 0;
        *newSocket = fd;
        activeAttempts = 0;
        NotifySocketIsOk();
        return true;
      }
    } catch (int) {
      pendingSocket = 0;
      return false;
    }
    pendingSocket = fd;
  }
  int result = TCPConnector::ListenWithSelect(pendingSocket, timeoutMs);
  if (result != 0) {
    TCPConnector::CloseTCPConnection(pendingSocket);
    pendingSocket = 0;
    return false;
  }
  *newSocket = pendingSocket;
  pendingSocket = 0;
  activeAttempts = 0;
  NotifySocketIsOk();
  return true;
}
