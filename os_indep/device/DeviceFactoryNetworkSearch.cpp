// DeviceFactory: The network search: discovery, address lists and opening candidates.
#include <arpa/inet.h>
#include <errno.h>
#include <json/value.h>
#include <json/writer.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/locks.hpp>
#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <system_error>
#include <thread>

#include "api/DecoratedAPI.h"
#include "include/ZelmarkDaq.h"
#include "os_indep/command/UserIntent.h"
#include "os_indep/command/ZKPipeline.h"
#include "os_indep/config/ErrorInterpreter.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/device/DeviceAttributeLoader.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/device/DeviceSearchHelpers.h"
#include "os_indep/device/DeviceUtilities.h"
#include "os_indep/device/InfoHandleManager.h"
#include "os_indep/device/NetworkRequest.h"
#include "os_indep/device/OpenAdapter.h"
#include "os_indep/device/ReconnectNotifier.h"
#include "os_indep/device/RequestPool.h"
#include "os_indep/device/ZELDev.h"
#include "os_indep/discovery/DiscoveryPacket.h"
#include "os_indep/discovery/ListAllQuery.h"
#include "os_indep/discovery/NetworkStateManager.h"
#include "os_indep/log/Logger.h"
#include "os_indep/stream/StreamNanny.h"
#include "os_indep/transport/Connection.h"
#include "os_indep/transport/DemoUSBConnection.h"
#include "os_indep/transport/OSIndepUDPConnection.h"
#include "os_indep/util/Platform.h"
#include "os_indep/util/PlatformFactory.h"

using namespace device_search;

// Finds and opens devices over one network medium. An open by IP tries one candidate built from
// the adapter; an open by any, serial or name runs OpenAllNetwork, which merges networkState's
// auto IPs with answers to a UDP broadcast, while OpenSpecialAddresses builds candidates from
// configured address lists. Each candidate goes through SingleAttemptNetworkOpenAndAddResult,
// which opens and initializes it over UDP or TCP, may move it to TCP, checks it against the
// adapter and reports the outcome to networkState. Failures travel as thrown int codes and become
// errors in the shared RequestResults; a demo identifier throws ZELE_UNKNOWN_ERROR, other
// identifier types ZELE_UNSUPPORTED_CASE.
void DeviceFactory::SingleNetworkMediumRequest(const ConnectionRequest& request, ZEL_ConnectionType medium,
                                               RequestResults* results) {
  NetworkRequest networkRequest(request, medium);
  switch (request.adapter.GetIdentifierType()) {
    case ZEL_IDENTIFIER_IP: {
      NetworkResponse candidate;
      candidate.ip = request.adapter.GetIP();
      candidate.port = DirectPortOf(request.adapter);
      MultipleAttemptNetworkOpenAndAddResult(networkRequest, candidate, results);
      break;
    }
    case ZEL_IDENTIFIER_ANY:
    case ZEL_IDENTIFIER_SERIAL:
    case ZEL_IDENTIFIER_NAME:
      OpenAllNetwork(networkRequest, results);
      break;
    case ZEL_IDENTIFIER_DEMO:
      throw static_cast<int>(ZELE_UNKNOWN_ERROR);
    default:
      throw static_cast<int>(ZELE_UNSUPPORTED_CASE);
  }
}

// Discovery runs request.attempts times, re-reading the interfaces each time and appending to the
// same candidates vector; an int thrown by one attempt is recorded and the next attempt still
// runs. Opening then also runs attempts times over the whole list, so with attempts at 0 or below
// nothing is discovered or opened.
void DeviceFactory::OpenAllNetwork(const NetworkRequest& request, RequestResults* results) {
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  logger->Logf(ZEL_INFO, "Initiating %s discovery.", MediumName(request.connectionType));
  std::vector<NetworkResponse> candidates;
  for (int attempt = 0; attempt < request.attempts; ++attempt) {
    try {
      std::vector<RequestResults::NetworkInterface> interfaces = GetNetworkInterfaces();
      results->AddNetworkInterfaces(interfaces);
      NetworkDiscoverAll(request, interfaces, &candidates, results);
    } catch (int code) {
      results->AddError(code, "Error during UDP-broadcast device discovery");
    }
  }
  // Nothing was found or answered, so no open is tried and the initialization trace is not logged.
  if (candidates.empty()) {
    return;
  }
  logger->Logf(ZEL_TRACE, "Initializing %s devices via %s", MediumName(request.connectionType),
               request.initProtocol == ZEL_PROTOCOL_UDP ? "UDP" : "TCP");
  for (int attempt = 0; attempt < request.attempts; ++attempt) {
    SingleAttemptNetworkOpenAllAndAddResults(request, candidates, results);
  }
}

// Which ports are asked follows from the request's medium: a WiFi-only request asks only
// WIFI_PORT, an Ethernet-only request only ETHERNET_PORT, and any other medium (such as NETWORK)
// both, WiFi first.
void DeviceFactory::NetworkDiscoverAll(const NetworkRequest& request,
                                       const std::vector<RequestResults::NetworkInterface>& interfaces,
                                       std::vector<NetworkResponse>* candidates, RequestResults* results) {
  bool askEthernet = request.connectionType != ZEL_CONNECTION_TYPE_WIFI;
  bool askWiFi = request.connectionType != ZEL_CONNECTION_TYPE_ETHERNET;
  // Auto IPs go into the same vector that broadcast answers are added to, so they are opened even
  // if no broadcast can be sent.
  networkState->GetAutoIPs(request.GetFilter(), candidates, results);
  int fd = DeviceUtilities::GetUDPSocket();
  // The deleter closes the socket on every way out of this method, including the throws below.
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* socketFd) { close(*socketFd); });
  int allow = 1;
  // Without SO_BROADCAST a send to a broadcast address is refused; a failure here throws, and
  // OpenAllNetwork records it as a discovery error for that attempt.
  if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &allow, sizeof(allow)) != 0) {
    throw static_cast<int>(ZELE_SOCKET_ERROR);
  }
  unsigned char packet[DiscoveryPacket::COMMAND_SIZE];
  int size = DiscoveryPacket::GetProductIDCommand(packet);
  std::vector<int> ports;
  if (askWiFi) {
    ports.push_back(DiscoveryPacket::WIFI_PORT);
  }
  if (askEthernet) {
    ports.push_back(DiscoveryPacket::ETHERNET_PORT);
  }
  // A host without a route for a broadcast address (offline, or a container
  // with only loopback) refuses that send; the other interfaces are still
  // asked, and a host that could send nothing simply finds nothing.
  int sent = 0;
  for (int port : ports) {
    for (const RequestResults::NetworkInterface& networkInterface : interfaces) {
      sockaddr_in destination{};
      destination.sin_family = AF_INET;
      destination.sin_port = htons(static_cast<uint16_t>(port));
      // An interface whose broadcast address is not a dotted IPv4 address is skipped and does not
      // count as sent.
      if (inet_pton(AF_INET, networkInterface.broadcastIP.c_str(), &destination.sin_addr) != 1) {
        continue;
      }
      if (sendto(fd, packet, static_cast<size_t>(size), 0, reinterpret_cast<sockaddr*>(&destination),
                 sizeof(destination)) < 0) {
        int error = errno;
        // Unreachable-network errors are logged only as warnings; every failed send is skipped
        // without counting.
        bool unreachable = error == ENETUNREACH || error == EHOSTUNREACH || error == ENETDOWN;
        Logger::GetLogger()->Logf(unreachable ? ZEL_WARNING : ZEL_ERROR,
                                  "sendto failed with errno: %d (%s), broadcast %s on %s, port %d", error,
                                  Platform::ErrnoText(error).c_str(), networkInterface.broadcastIP.c_str(),
                                  networkInterface.name.c_str(), port);
        continue;
      }
      ++sent;
    }
  }
  // Returning here also skips NotifyOfNetworkResponses, while auto IPs already placed in
  // candidates remain to be opened.
  if (sent == 0) {
    Logger::GetLogger()->Logf(ZEL_INFO, "No %s discovery packet could be sent; not listening for answers",
                              MediumName(request.connectionType));
    return;
  }
  // One listen time for the whole wait; answers arriving late in it do not
  // extend it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(request.listenTimeMs);
  std::vector<NetworkResponse> answers;
  while (true) {
    // The wait left is recomputed on each pass: with listenTimeMs 500 and an answer read at 300
    // ms, the next poll waits at most 200 ms.
    auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (remaining <= 0) {
      break;
    }
    // Ends early on a stop of the reconnect thread that runs this search.
    int ready = Platform::PollOne(fd, POLLIN, static_cast<int>(remaining));
    // A poll that times out means the listen time is over; an EINTR retries with the recomputed
    // remaining time, and any other poll error throws.
    if (ready == 0) {
      break;
    }
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      Logger::GetLogger()->Logf(ZEL_ERROR, "select failed with errno: %d", errno);
      throw static_cast<int>(ZELE_SOCKET_ERROR);
    }
    unsigned char answer[DiscoveryPacket::MAX_ANSWER_BYTES];
    sockaddr_in sender{};
    socklen_t senderLength = sizeof(sender);
    ssize_t count = recvfrom(fd, answer, sizeof(answer), 0, reinterpret_cast<sockaddr*>(&sender), &senderLength);
    // A failed read is ignored and listening continues until the deadline.
    if (count < 0) {
      continue;
    }
    // The sender's address is passed in network byte order and its port in host order, together
    // with the adapter's device type; ReceiveAnswer adds what it accepts to candidates.
    DiscoveryPacket::ReceiveAnswer(answer, static_cast<int>(count), sender.sin_addr.s_addr, ntohs(sender.sin_port),
                                   request.adapter.GetDeviceType(), candidates);
  }
  // Only candidates with answered set are reported to networkState.
  for (const NetworkResponse& candidate : *candidates) {
    if (candidate.answered) {
      answers.push_back(candidate);
    }
  }
  networkState->NotifyOfNetworkResponses(answers);
}

// Each address is parsed on its own: one that fails to parse is recorded as
// ZELE_INVALID_IDENTIFIER and skipped. Ports: Ethernet uses ETHERNET_PORT with UDP init and
// WIFI_PORT otherwise; WiFi uses WIFI_PORT; NETWORK uses WIFI_PORT plus ETHERNET_PORT with UDP
// init. Example: one address, medium NETWORK, UDP init gives two candidates, each recorded with
// AddSpecialAddress before any open.
void DeviceFactory::OpenSpecialAddresses(const ConnectionRequest& request, ZEL_ConnectionType medium,
                                         const std::vector<std::string>& addresses, const char* kind,
                                         RequestResults* results) {
  NetworkRequest networkRequest(request, medium);
  bool udpInit = DeviceUtilities::ProtocolIncludesUDP(networkRequest.initProtocol);
  std::vector<NetworkResponse> candidates;
  for (const std::string& text : addresses) {
    uint32_t ip = 0;
    try {
      ip = DeviceUtilities::ConvertPresentationToIP(text);
    } catch (int) {
      results->AddError(ZELE_INVALID_IDENTIFIER, "Error parsing %s special address: %s", kind, text.c_str());
      continue;
    }
    std::vector<int> ports;
    if (medium == ZEL_CONNECTION_TYPE_ETHERNET) {
      ports.push_back(udpInit ? DiscoveryPacket::ETHERNET_PORT : DiscoveryPacket::WIFI_PORT);
    } else {
      ports.push_back(DiscoveryPacket::WIFI_PORT);
      if (medium == ZEL_CONNECTION_TYPE_NETWORK && udpInit) {
        ports.push_back(DiscoveryPacket::ETHERNET_PORT);
      }
    }
    for (int port : ports) {
      NetworkResponse candidate;
      candidate.ip = ip;
      candidate.port = port;
      results->AddSpecialAddress(candidate, kind);
      candidates.push_back(candidate);
    }
  }
  // All parsed candidates are opened together, request.attempts times.
  for (int attempt = 0; attempt < networkRequest.attempts; ++attempt) {
    SingleAttemptNetworkOpenAllAndAddResults(networkRequest, candidates, results);
  }
}

// Returns without saving network state when the request has no network medium or no deep-search
// addresses are configured; otherwise the single queued search is joined before the state is
// saved.
void DeviceFactory::DeepSearchOpen(const ConnectionRequest& request, RequestResults* results) {
  ZEL_ConnectionType medium = NetworkMediumOf(request.GetConnectionTypes());
  std::vector<std::string> addresses = LibraryConfigurations::GetInstance()->GetDeepSearchIPs();
  if (medium == ZEL_CONNECTION_TYPE_NULL || addresses.empty()) {
    return;
  }
  RequestPool pool;
  pool.Queue([&]() {
    RunGuarded(results, "deep search", [&]() {
      OpenSpecialAddresses(request, medium, addresses, RequestResults::DEEP_SEARCH_IP, results);
    });
  });
  pool.JoinAll();
  networkState->SaveNetworkState(results);
}

// Candidates are opened in batches of kMaxCandidatesPerBatch, each batch's pool joined before the
// next starts, which bounds how many opens run at once; if the constant were 4, ten candidates
// would go as 4, 4 and 2.
void DeviceFactory::SingleAttemptNetworkOpenAllAndAddResults(const NetworkRequest& request,
                                                             const std::vector<NetworkResponse>& candidates,
                                                             RequestResults* results) {
  for (size_t first = 0; first < candidates.size(); first += kMaxCandidatesPerBatch) {
    size_t end = std::min(candidates.size(), first + kMaxCandidatesPerBatch);
    RequestPool pool;
    bool threadsAvailable = true;
    for (size_t i = first; i < end; ++i) {
      // The maximum is checked only before each start, so opens already running in the pool can
      // still add past it.
      if (results->GetNumConnections() >= request.maximum) {
        break;
      }
      const NetworkResponse& candidate = candidates[i];
      // request and candidate are captured by value, so queued work does not depend on the loop's
      // references.
      auto work = [this, request, candidate, results]() {
        RunGuarded(results, "network open",
                   [&]() { SingleAttemptNetworkOpenAndAddResult(request, candidate, results); });
      };
      // Once Queue reports false, the rest of this batch runs in the calling thread; media that
      // are not threaded always run inline.
      if (threadsAvailable && IsThreaded(DiscoveryPacket::MediumOfPort(candidate.port))) {
        threadsAvailable = pool.Queue(work);
      } else {
        work();
      }
    }
    pool.JoinAll();
  }
}

void DeviceFactory::MultipleAttemptNetworkOpenAndAddResult(const NetworkRequest& request,
                                                           const NetworkResponse& candidate,
                                                           RequestResults* results) {
  for (int attempt = 0; attempt < request.attempts; ++attempt) {
    if (results->GetNumConnections() >= request.maximum) {
      return;
    }
    if (SingleAttemptNetworkOpenAndAddResult(request, candidate, results)) {
      return;
    }
  }
}

// Returns true only when this attempt increased the number of connections in results.
bool DeviceFactory::SingleAttemptNetworkOpenAndAddResult(const NetworkRequest& request,
                                                         const NetworkResponse& candidate,
                                                         RequestResults* results) {
  // A search (the reconnect thread's) leaves a device in use alone: no
  // connection, no attribute reads beside the application's commands.
  if (request.search && IsNetworkAddressHeld(candidate.ip)) {
    return false;
  }
  ZEL_Protocol requested = request.requestedProtocol;
  // A connection already found at this IP is skipped when its protocol agrees with the requested
  // one on TCP or on UDP: an existing UDP connection with UDP requested is skipped, while with
  // only TCP requested both checks differ and the open goes ahead.
  boost::shared_ptr<Connection> existing = results->GetConnectionMatch(static_cast<int>(candidate.ip));
  if (existing) {
    ZEL_Protocol has = existing->GetProtocol();
    if (DeviceUtilities::ProtocolIncludesTCP(has) == DeviceUtilities::ProtocolIncludesTCP(requested) ||
        DeviceUtilities::ProtocolIncludesUDP(has) == DeviceUtilities::ProtocolIncludesUDP(requested)) {
      return false;
    }
  }
  // TCP initialization is used when the request initializes by TCP, or for a candidate on
  // WIFI_PORT with TCP requested, device type Heron or unknown, and tcpInitForHeronWiFi set;
  // everything else initializes by UDP.
  bool tcp = request.initProtocol == ZEL_PROTOCOL_TCP ||
             (candidate.port == DiscoveryPacket::WIFI_PORT && DeviceUtilities::ProtocolIncludesTCP(requested) &&
              (candidate.deviceType == ZEL_dtHERON || candidate.deviceType == ZEL_NULL_DEV_TYPE) &&
              request.tcpInitForHeronWiFi);
  // Built before the open so the catch below can describe the device even when the open throws.
  Json::Value hints = RequestResults::CreateDeviceHintsJson(candidate, tcp ? ZEL_PROTOCOL_TCP : ZEL_PROTOCOL_UDP);
  try {
    boost::shared_ptr<Connection> connection = OpenAndInitialize(request, candidate, tcp, results);
    if (!connection) {
      // A null connection means initialization failed; InitializeConnection has already reported
      // it for answered candidates.
      networkState->NotifyOfFailure(candidate.Address());
      return false;
    }
    networkState->NotifyOfSuccess(candidate.Address(), *connection);
    // A device initialized over UDP while TCP is requested gets a TCP connection with the same
    // user handle, attributes and connection type; it replaces the UDP one when it opens. If it
    // fails and UDP is not acceptable, the failure is reported with the TCP error code; if UDP is
    // acceptable, the UDP connection is kept.
    if (connection->GetProtocol() == ZEL_PROTOCOL_UDP && DeviceUtilities::ProtocolIncludesTCP(requested)) {
      boost::shared_ptr<Connection> tcpConnection;
      // What the connection attempt said: a refused connection is 1233, a
      // timeout 1231.
      int tcpError = ZELE_CONNECT_FAILED;
      try {
        CloseRelatedFailedTCPConnections(candidate.ip, TCPPortOf(request.adapter));
        tcpConnection = TCPOpenSansInit(candidate.ip, TCPPortOf(request.adapter), request.openTimeoutMs,
                                        connection->GetUserHandle());
        tcpConnection->GetMutableDevAttributes() = connection->GetDevAttributes();
        tcpConnection->SetConnectionType(connection->GetConnectionType());
      } catch (int code) {
        tcpError = code;
        tcpConnection.reset();
      }
      if (tcpConnection) {
        connection = tcpConnection;
      } else if (!DeviceUtilities::ProtocolIncludesUDP(requested)) {
        results->AddErrorWithDeviceDescription(
            tcpError, "UDP initialization success, but TCP connection could not be established", connection);
        networkState->NotifyOfFailure(candidate.Address());
        return false;
      }
    }
    // A device that opened but does not fit the adapter (type, medium, port or identifier) is
    // dropped without an error.
    if (!IsOpenMatch(*connection, request.adapter)) {
      return false;
    }
    // The learned device type is fed back only when the connection ended on the discovered port,
    // so a switch to the TCP port notes nothing here.
    if (candidate.port == connection->GetPort()) {
      NetworkResponse seen = candidate;
      seen.deviceType = connection->GetDevAttributes().GetDeviceType();
      networkState->NotifyOfNetworkResponse(seen);
    }
    // Compared by count, so a connection that AddConnection does not keep counts as a failed
    // attempt and may be retried.
    int before = results->GetNumConnections();
    results->AddConnection(connection);
    return results->GetNumConnections() > before;
  } catch (int code) {
    // Only candidates that answered discovery get an error and a failure noted; a failure on any
    // other candidate is silent.
    if (candidate.answered) {
      results->AddErrorByInitFailure(code, "Error while opening network device", hints);
      networkState->NotifyOfFailure(candidate.Address());
    }
    return false;
  }
}

// Each call takes a new user handle. The TCP path first closes stale failed TCP connections to the
// same address and port; the UDP path opens with the initial packet size. A candidate of unknown
// type is initialized as ZEL_dtANY. Throws from the open itself reach the caller; an
// initialization failure closes the connection and returns a null pointer.
boost::shared_ptr<Connection> DeviceFactory::OpenAndInitialize(const NetworkRequest& request,
                                                               const NetworkResponse& candidate, bool tcp,
                                                               RequestResults* results) {
  int handle = NewUserHandle();
  // A device that failed before gets the medium's open time to answer; others
  // the normal send/receive time.
  int initTimeoutMs =
      candidate.failureDays.empty()
          ? 0
          : LibraryConfigurations::GetInstance()->GetOpenTimeout(DiscoveryPacket::MediumOfPort(candidate.port));
  boost::shared_ptr<Connection> connection;
  std::string address = DeviceUtilities::ConvertIPToPresentation(candidate.ip);
  if (tcp) {
    int port = TCPPortOf(request.adapter);
    CloseRelatedFailedTCPConnections(candidate.ip, port);
    connection = TCPOpenSansInit(candidate.ip, port, request.openTimeoutMs, handle);
    Logger::GetLogger()->Log(ZEL_TRACE, "Opened lowlevel TCP connection to IP address " + address, handle);
  } else {
    connection.reset(new OSIndepUDPConnection(handle, candidate.port, request.openTimeoutMs, candidate.ip,
                                              OSIndepUDPConnection::kInitialPacketMaxBytes));
    Logger::GetLogger()->Log(ZEL_TRACE, "Opened UDP connection to IP address " + address, handle);
  }
  Json::Value hints = RequestResults::CreateDeviceHintsJson(candidate, tcp ? ZEL_PROTOCOL_TCP : ZEL_PROTOCOL_UDP);
  ZEL_DeviceType type =
      candidate.deviceType == ZEL_NULL_DEV_TYPE ? ZEL_DeviceType(ZEL_dtANY) : candidate.deviceType;
  if (!InitializeConnection(type, candidate.answered, initTimeoutMs, connection, hints, results)) {
    connection->CloseAnyConnections();
    return boost::shared_ptr<Connection>();
  }
  return connection;
}

// Flushes and loads the device attributes. A thrown Json::Value record or int code gives false,
// reported only when report is set; other exception types reach the caller.
bool DeviceFactory::InitializeConnection(ZEL_DeviceType type, bool report, int timeoutMs,
                                         const boost::shared_ptr<Connection>& connection, const Json::Value& hints,
                                         RequestResults* results) {
  try {
    connection->InitialFlushIfNeeded(type);
    DeviceAttributeLoader loader(type, timeoutMs, connection);
    loader.LoadAttributes();
    return true;
  } catch (const Json::Value& record) {
    if (report) {
      results->AddDevAttrLoadError(record, "Error while loading device attributes", hints);
    }
  } catch (int code) {
    if (report) {
      results->AddErrorByInitFailure(code, "Error while initializing device", hints);
    }
  }
  return false;
}

// Scans every registered device. A disconnected network connection at the address returns false at
// once, even if another device at that address is connected; otherwise the address is held when
// any connected network connection uses it.
bool DeviceFactory::IsNetworkAddressHeld(uint32_t address) {
  bool held = false;
  for (const boost::shared_ptr<ZELDev>& device : GetDevices()) {
    boost::shared_ptr<Connection> connection = device->GetConnection();
    if (!DeviceUtilities::ConnectionTypeIsNetwork(connection->GetConnectionType()) ||
        static_cast<uint32_t>(connection->GetIdentifier()) != address) {
      continue;
    }
    if (connection->IsDisconnected()) {
      // A lost device at that address is what a search looks for.
      return false;
    }
    held = true;
  }
  return held;
}

// Only TCP connections to the same address and port that are in ZEL_STATE_COMMUNICATION_FAILED are
// closed; healthy connections there are left open.
void DeviceFactory::CloseRelatedFailedTCPConnections(uint32_t address, int port) {
  for (const boost::shared_ptr<ZELDev>& device : GetDevices()) {
    boost::shared_ptr<Connection> connection = device->GetConnection();
    if (connection->GetProtocol() == ZEL_PROTOCOL_TCP &&
        static_cast<uint32_t>(connection->GetIdentifier()) == address && connection->GetPort() == port &&
        connection->GetState() == ZEL_STATE_COMMUNICATION_FAILED) {
      connection->CloseAnyConnections();
    }
  }
}
