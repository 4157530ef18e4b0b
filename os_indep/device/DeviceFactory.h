#ifndef ZEL_OS_INDEP_DEVICE_DEVICEFACTORY_H
#define ZEL_OS_INDEP_DEVICE_DEVICEFACTORY_H

#include <atomic>
#include <boost/chrono.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "os_indep/device/ConnectionRequest.h"
#include "os_indep/device/DeviceTypes.h"
#include "os_indep/discovery/NetworkResponse.h"
#include "os_indep/discovery/RequestResults.h"
#include "os_indep/util/ThreadSlotSnapshot.h"

class AutoResponseConnection;
class Connection;
class ListAllQuery;
class NetworkStateManager;
class ReconnectNotifier;
class StopToken;
class ZKMetaAgent;
namespace zelmark {
class DeviceDescription;
class ProcessDescription;
}  // namespace zelmark
struct NetworkRequest;
class OpenAdapter;
class ZELDev;

// What a close does with the device.
enum CloseBehavior : int {
  // Close the transport and unregister the handle.
  CLOSE_NORMAL = 0,
  // Close the transport but keep the handle, its connection marked
  // disconnected (the device was handed to another process).
  CLOSE_YIELD = 1,
};

// The process-wide registry of open devices and their user handles.
//
// Lock order, outermost first: force-close lock; medium locks (USB, Ethernet,
// WiFi); reconnect lock; a device's reconnect lock; its stream lock; its
// connection's lock. The registry lock is held only for map operations and
// handle generation, never across device I/O.
class DeviceFactory {
 public:
  using DeviceMap = std::map<int, boost::shared_ptr<ZELDev>>;
  // Size of the caller's handle array of OpenAll.
  static constexpr int MAX_OPEN_ALL = 128;
  static constexpr int STREAM_ENABLE_ADDRESS = 4990;

  DeviceFactory();
  DeviceFactory(const DeviceFactory&) = delete;
  DeviceFactory& operator=(const DeviceFactory&) = delete;
  virtual ~DeviceFactory();

  // Opens the device the request names (a new demo device for the demo
  // identifier) and returns it registered. Nothing found: 1227 when the
  // caller named a device type, connection type or identifier, else 1314.
  virtual boost::shared_ptr<ZELDev> OpenDevice(const OpenAdapter* adapter);
  // Opens every matching device; handles must hold MAX_OPEN_ALL entries.
  // numOpened and handles are required (1272).
  virtual void OpenAll(const OpenAdapter* adapter, int* numOpened, int* handles, int* numErrors, int* infoHandle,
                       const char** info);
  // Finds, opens, matches and (when asked) registers devices for a request;
  // true when it reached the wanted number of connections. Per-device
  // failures are recorded in results; integer errors of the request's own
  // steps escape.
  bool OpenRequest(const ConnectionRequest& request, RequestResults* results);
  // The listing behind ZEL_ListAll / ZEL_ListAllExtended: nothing is
  // registered; the query (may be null) is read from each device into bytes.
  void ListMultipleAdapter(const OpenAdapter& adapter, int maxFound, const ListAllQuery* query, int* numFound,
                           int* deviceTypes, int* connectionTypes, int* serialNumbers, int* ipAddresses,
                           unsigned char* bytes);
  // Remembered network addresses, shared by every request of the process.
  boost::shared_ptr<NetworkStateManager> GetNetworkStateManager() { return networkState; }

  // The open device of a handle as every command looks it up: from the
  // published copy of the registry, without reaching the platform or the
  // factory (each would cost two reference count steps per command). Before
  // the factory exists, or when the handle is not open, it takes the
  // factory's own way, with its codes (1224 for an unknown handle).
  static boost::shared_ptr<ZELDev> LookUp(int handle);
  // The same, then EnsureHasConnectivity when its connection is lost. The
  // connection found connected is handed to `checked` when given (left
  // empty when the factory's way was taken), so that the caller need not
  // fetch it again.
  static boost::shared_ptr<ZELDev> LookUpValid(int handle, boost::shared_ptr<Connection>* checked = nullptr);

  static bool IsOpenMatch(const Connection& connection, const OpenAdapter& adapter);
  // Drops connections past maximum: WiFi first, then Ethernet, then USB,
  // each time the earliest of that medium. `firstNew` (may be null), the
  // index where a request's new connections begin, follows the removals so
  // that it still names the first new connection left.
  static void RemoveExcessConnections(RequestResults* results, int maximum, int* firstNew = nullptr);

  // Runs in the fatal-signal handler.
  virtual void AsyncHandleSignal(int signal) = 0;

  // The registered device; 1224 when the handle is not registered.
  boost::shared_ptr<ZELDev> GetDevice(int handle);
  // The same, made sure to have a live connection first (1239 / 1240).
  boost::shared_ptr<ZELDev> GetValidDevice(int handle);
  // Returns when the device is usable, else throws 1239, or 1240 when it was
  // handed to another process. A lost device that is not restored at once is
  // queued for the reconnect thread.
  void EnsureHasConnectivity(const boost::shared_ptr<ZELDev>& device);
  // Sets the device's reconnect callback (null removes it); 1224 when the
  // handle is not registered.
  void RegisterReconnectCallback(int handle, void (*callback)(int));
  // Whether the handle waits on the reconnect list for the background thread.
  bool IsDeviceReconnecting(int handle);
  // Waits until every queued reconnect notice was delivered; false when the
  // time passed first.
  bool WaitForReconnectNotices(int timeoutMs);
  // Whether the reconnect thread runs.
  bool IsReconnectThreadRunning();
  // Waits until no reconnection pass is under way; false when the time
  // passed first. A pass that took its devices before they were closed goes
  // on searching (and opening USB devices) after the close returned.
  bool WaitForReconnectPassToEnd(int timeoutMs);
  // Threads reconnection started that live until the library unloads (the
  // reconnect thread and the notifier): 0 to 2.
  int CountReconnectionThreads();
  // The event descriptor the reconnect thread's waits use, -1 while none
  // was made; like the thread it lives until the library unloads.
  int GetReconnectStopDescriptor() const;
  // The registered device whose connection has this USB identifier and
  // device type; empty when there is none.
  boost::shared_ptr<ZELDev> GetDeviceByUsbIdentifier(int usbIdentifier, ZEL_DeviceType type);
  // Hands a device opened in auto-yield mode to another process: its stream
  // and stream-outs stop, its transport closes once its current operation
  // has ended, and it remembers `requester` (a serialised process
  // description) as the process it went to. True when the device is yielded
  // (now or before); false when the deadline came first, the device kept.
  // Records a USB device that another process holds and would not give up:
  // error 1230 in the results, explained with the holder and the device, and
  // the explanation as this process's next text of 1230.
  static void DeviceClaimedHelper(const zelmark::ProcessDescription& holder,
                                  const zelmark::DeviceDescription& device, RequestResults* results);
  bool YieldDevice(const boost::shared_ptr<ZELDev>& device, boost::chrono::steady_clock::time_point deadline,
                   const std::string& requester);
  // The registered devices in handle order.
  std::vector<boost::shared_ptr<ZELDev>> GetDevices();

  // A new user handle, for a connection about to be created.
  int NewUserHandle();
  // Registers a device for a freshly opened connection under the
  // connection's user handle; returns the device already registered under
  // that handle when there is one.
  boost::shared_ptr<ZELDev> RegisterDevice(const boost::shared_ptr<Connection>& connection,
                                           const OpenAdapter& openRequest);

  void Close(int handle, CloseBehavior behavior);
  void Close(const boost::shared_ptr<ZELDev>& device, CloseBehavior behavior);
  // Closes every device; the last error other than 1224 is thrown after all
  // were tried.
  void CloseAll();
  // Empties the registry and aborts every device without waiting for them.
  void ForceCloseAll();
  // Stops reconnection and device threads and force-closes every device; run
  // once by the library teardown. Bounded: never waits on a stuck device.
  virtual void Shutdown();

  // Registers {"handles":[...]} with the info store.
  void GetOpenHandles(int* infoHandle, const char** info);

  // Writes value to the stream enable register through the command path;
  // returns 0 or the error code.
  static int SendStreamEnablePacket(const boost::shared_ptr<ZELDev>& device, uint32_t value);

  // The connection on which the device pushes its stream packets: a new TCP
  // connection to the stream port of a network device, the stream endpoint
  // of a USB device. Throws the error code.
  virtual std::unique_ptr<AutoResponseConnection> GetNewAutoResponseConnection(
      const boost::shared_ptr<ZELDev>& device, int port);

  // Process coordination (DeviceFactoryCoordination.cpp). Starts the
  // process registry agent when ZEL_RPC_ENABLE is true and it is not
  // running; the first time also gives it ZEL_RPC_HEARTBEAT_PORT and
  // ZEL_RPC_TIMEOUT_MS and registers the callbacks of the three keys (enable
  // starts or stops it, the others pass their values on). Never starts it
  // after Shutdown. Errors are logged, never thrown: a search goes on
  // without coordination.
  void MetaAgentInit();
  // Stops the agent for good (library teardown); no thread or port of it
  // is left.
  void MetaAgentShutdown();
  bool IsMetaAgentRunning() const;
  // The agent (it lives as long as the factory).
  ZKMetaAgent& GetMetaAgent();

  // Locks an open or list request holds for the media it touches.
  boost::mutex& GetUSBLock() { return usbLock; }
  boost::mutex& GetEthernetLock() { return ethernetLock; }
  boost::mutex& GetWiFiLock() { return wifiLock; }
  boost::mutex& GetReconnectLock() { return reconnectLock; }

 protected:
  // A connected TCP connection (medium NETWORK, not initialised); throws the
  // error code when the device cannot be reached.
  virtual boost::shared_ptr<Connection> TCPOpenSansInit(uint32_t address, int port, int timeoutMs,
                                                        int userHandle) = 0;
  // (broadcast address, interface name) of every IPv4 interface; the
  // limited broadcast address when there is none.
  virtual std::vector<RequestResults::NetworkInterface> GetNetworkInterfaces() = 0;
  // The bus locations (Connection::GetBusLocation) of the attached USB
  // devices by product ID, each in the host's list order: USB identifier i
  // is element i - 1. Empty on a host without USB.
  virtual std::map<ZEL_DeviceType, std::vector<int>> GetUSBDeviceLocations();
  // Opens, claims and initialises the usbIdentifier-th USB device of that
  // product ID. Throws 1227 (no such device), 1229 (this process holds it),
  // 1230 (another process holds it, or access is denied), 1236 (any other
  // open failure); returns no connection when initialisation failed (then
  // recorded in results).
  virtual boost::shared_ptr<Connection> OpenOneUSBDeviceHelper(ZEL_DeviceType productId, int usbIdentifier,
                                                               int pipe, RequestResults* results);
  // Whether a registered, connected USB device of that type sits at that bus
  // location. The caller holds the registry lock.
  bool InternalIsUSBDeviceHeld(int location, ZEL_DeviceType productId) const;
  bool InitializeConnection(ZEL_DeviceType type, bool report, int timeoutMs,
                            const boost::shared_ptr<Connection>& connection, const Json::Value& hints,
                            RequestResults* results);

  boost::shared_ptr<ZELDev> OpenDemoDevice(const OpenAdapter* adapter);
  // Caller holds the registry lock.
  int GenerateHandle();
  boost::shared_ptr<ZELDev> InternalGetDevice(int handle);
  void InternalClose(const boost::shared_ptr<ZELDev>& device, CloseBehavior behavior);
  // The steps of a close. The caller holds the device's stream lock; the
  // transport is closed without the device lock, which a stream stop needs.
  static void StopDeviceStreams(const boost::shared_ptr<ZELDev>& device);
  static void CloseDeviceTransport(const boost::shared_ptr<ZELDev>& device, CloseBehavior behavior);
  void Unregister(int handle);
  static void ForceClose(const DeviceMap& devices);
  DeviceMap TakeReconnectList();

  // Reconnection (DeviceFactoryReconnection.cpp).
  bool InternalReconnectDevice(const boost::shared_ptr<ZELDev>& device);
  // Ends the stream of a lost USB device and closes its connection under the
  // connection's own lock, releasing the interface for a search.
  void ReleaseLostUSBConnection(const boost::shared_ptr<ZELDev>& device,
                                const boost::shared_ptr<Connection>& lost);
  bool ImmediateUSBSearchReconnect(const boost::shared_ptr<ZELDev>& device);
  // Callers hold the reconnect lock.
  bool IsDeviceReconnecting(int handle, const boost::lock_guard<boost::mutex>& lock) const;
  void InternalStopReconnection(int handle, const boost::lock_guard<boost::mutex>& lock);
  // Empties the reconnect list and force-closes the devices that were on it.
  void InternalStopReconnectionAll();
  void EnsureReconnectThread();
  void StopReconnectThread();
  void ReconnectDevicesThread();
  void ReconnectDevicesIteration();
  void SearchReconnect();
  std::map<int, ConnectionRequest> GetReconnectDevicesRequests(
      const std::vector<boost::shared_ptr<ZELDev>>& devices, bool stickySerial, bool stickyConnection);
  void OpenRequestIfProtocol(const std::map<int, ConnectionRequest>& requests, ZEL_Protocol protocol);
  // A search request: skips open devices, registers nothing, wants one;
  // permits UDP when the protocol includes it.
  static ConnectionRequest HelpInitializeSearchRequest(ZEL_DeviceType type, ZEL_ConnectionType medium,
                                                       ZEL_Protocol protocol);
  // Offers each connection from firstNew on to the lost devices (the
  // reconnect list when candidates is null) and registers those none took,
  // when the request registers.
  void RegisterOrReconnectDevices(const ConnectionRequest& request, RequestResults* results, int firstNew,
                                  const DeviceMap* candidates);
  // True when the connection went to a lost device.
  bool OfferToLostDevices(const boost::shared_ptr<Connection>& connection, const DeviceMap& candidates);
  bool TryReconnect(bool stickySerial, bool stickyConnection, const boost::shared_ptr<ZELDev>& device,
                    const std::vector<boost::shared_ptr<Connection>>& connections);
  static boost::shared_ptr<Connection> ExactSearchForConnection(
      const std::vector<boost::shared_ptr<Connection>>& connections, ZEL_DeviceType type,
      ZEL_ConnectionType medium, int serial);
  static boost::shared_ptr<Connection> SerialNumberSearchForConnection(
      const std::vector<boost::shared_ptr<Connection>>& connections, int serial);
  static boost::shared_ptr<Connection> SearchForConnection(
      const std::vector<boost::shared_ptr<Connection>>& connections, const OpenAdapter& adapter);

  // Caller holds the registry lock and calls it after every change of the
  // registry; the returned old copy is freed by the caller after releasing
  // the lock (it may hold the last reference of a device).
  std::unique_ptr<const DeviceMap> PublishRegistry();
  // The copy of the registry of the process's factory. It is never freed, so
  // a lookup needs no reference on the factory to read it safely; the
  // factory publishes an empty one when it ends, which releases the devices
  // with it as before.
  static ThreadSlotSnapshot<DeviceMap>& OpenDevices();
  static boost::shared_ptr<ZELDev> FindPublished(int handle);

  boost::timed_mutex registryLock;
  DeviceMap registry;
  // A copy of the registry for lookups by handle, which every command makes:
  // read without the registry lock. It outlives the factory (see
  // OpenDevices), which empties it when it ends.
  ThreadSlotSnapshot<DeviceMap>& registrySnapshot;
  int lastHandle = 0;

  boost::mutex reconnectLock;
  DeviceMap reconnectList;
  // Held by the reconnect thread for each pass, never with another lock
  // taken first, so that a waiter sees the pass end.
  boost::timed_mutex reconnectPassLock;

  boost::mutex usbLock;
  boost::mutex ethernetLock;
  boost::mutex wifiLock;

  boost::thread reconnectThread;
  std::atomic<bool> reconnectThreadRun{false};
  // Set by Shutdown: the thread is never started again.
  bool reconnectShutDown = false;
  // Raised to stop the reconnect thread: every wait of a pass (the sleep,
  // probes, connects, discovery, device reads, the named-mutex retry) ends
  // on it, in that thread and in the request threads it starts.
  std::shared_ptr<StopToken> reconnectStop;
  boost::shared_ptr<ReconnectNotifier> reconnectNotifier;

  boost::mutex forceCloseLock;

  boost::shared_ptr<NetworkStateManager> networkState;

 private:
  // The agent and the coordination lock, shared with the configuration
  // callbacks, which hold it weakly: they may run after the factory ended.
  struct MetaAgentState;
  static std::shared_ptr<MetaAgentState> NewMetaAgentState();
  static void StartMetaAgent(MetaAgentState* state);
  void RegisterMetaAgentCallbacks();
  std::shared_ptr<MetaAgentState> metaAgent;

  void OpenAllMatchingConnections(const ConnectionRequest& request, RequestResults* results);
  void DeepSearchOpen(const ConnectionRequest& request, RequestResults* results);
  void SingleNetworkMediumRequest(const ConnectionRequest& request, ZEL_ConnectionType medium,
                                  RequestResults* results);
  void OpenAllNetwork(const NetworkRequest& request, RequestResults* results);
  void NetworkDiscoverAll(const NetworkRequest& request,
                          const std::vector<RequestResults::NetworkInterface>& interfaces,
                          std::vector<NetworkResponse>* candidates, RequestResults* results);
  void OpenSpecialAddresses(const ConnectionRequest& request, ZEL_ConnectionType medium,
                            const std::vector<std::string>& addresses, const char* kind, RequestResults* results);
  void SingleAttemptNetworkOpenAllAndAddResults(const NetworkRequest& request,
                                                const std::vector<NetworkResponse>& candidates,
                                                RequestResults* results);
  void MultipleAttemptNetworkOpenAndAddResult(const NetworkRequest& request, const NetworkResponse& candidate,
                                              RequestResults* results);
  bool SingleAttemptNetworkOpenAndAddResult(const NetworkRequest& request, const NetworkResponse& candidate,
                                            RequestResults* results);
  boost::shared_ptr<Connection> OpenAndInitialize(const NetworkRequest& request, const NetworkResponse& candidate,
                                                  bool tcp, RequestResults* results);
  void SingleUSBRequest(const ConnectionRequest& request, RequestResults* results);
  void OpenAllUSB(const ConnectionRequest& request, RequestResults* results);
  void OpenAllUSBHelper(const ConnectionRequest& request, ZEL_DeviceType productId,
                        const std::vector<int>& locations, RequestResults* results);
  // Records the failure of one device of a USB search; never throws.
  void RecordUSBDeviceFailure(ZEL_DeviceType productId, int usbIdentifier, int code, RequestResults* results);
  // Whether a registered device with a live connection sits at that IPv4
  // address and none lost there: a search skips it.
  bool IsNetworkAddressHeld(uint32_t address);
  // Closes the transport of registered TCP connections to that address and
  // port whose communication failed, so a reopen does not compete with them.
  void CloseRelatedFailedTCPConnections(uint32_t address, int port);
};

#endif
