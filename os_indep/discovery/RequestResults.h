#ifndef ZEL_OS_INDEP_DISCOVERY_REQUESTRESULTS_H
#define ZEL_OS_INDEP_DISCOVERY_REQUESTRESULTS_H

#include <json/value.h>

#include <boost/shared_ptr.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "os_indep/device/DeviceTypes.h"
#include "os_indep/discovery/NetworkResponse.h"

class Connection;

// What one open or listing request gathered: the connections it found, at
// most one error entry per device, the address records it used and the
// network interfaces it broadcast on. Worker threads of a request add to it
// concurrently: every method takes the object's mutex.
class RequestResults {
 public:
  static const char* const SPECIFIC_IP;     // "specific_ip"
  static const char* const DEEP_SEARCH_IP;  // "deep_search_ip"
  static const char* const AUTO_IP;         // "auto_ip"
  // Formatted error messages are cut to this many characters.
  static constexpr int MAX_ERROR_MESSAGE_LENGTH = 1039;

  struct NetworkInterface {
    std::string broadcastIP;
    std::string name;
  };

  // Adding a connection equal to one already present does nothing.
  void AddConnection(const boost::shared_ptr<Connection>& connection);
  // 1268 for an index out of range.
  boost::shared_ptr<Connection> GetConnection(int index);
  // 1268 for an index out of range.
  void RemoveConnection(int index);
  // The first network connection with that identifier (network-order address), or empty.
  boost::shared_ptr<Connection> GetConnectionMatch(int identifier);
  int GetNumConnections();
  int GetNumErrors();
  // The codes of the error entries, in order.
  std::vector<int> GetErrorCodes();
  // The same without the remembered-addresses entries: trouble with that
  // file is shown in the info text but never decides a request's outcome.
  int GetNumRequestErrors();
  std::vector<int> GetRequestErrorCodes();

  void AddError(int code);
  void AddError(int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // An error with "initFailure" = {"deviceHints": hints}.
  void AddErrorByInitFailure(int code, const std::string& text, const Json::Value& hints);
  // 1298 with the attribute loader's record ({"attributeLoadFailures", "attributeLoadSuccesses"}).
  void AddDevAttrLoadError(const Json::Value& record, const std::string& text, const Json::Value& hints);
  void AddErrorWithDeviceDescription(int code, const std::string& text,
                                     const boost::shared_ptr<Connection>& device);
  // The same with a device description made elsewhere (another process's).
  void AddErrorWithDeviceJson(int code, const std::string& text, const Json::Value& device);
  // An entry about the remembered-addresses file (see GetRequestErrorCodes).
  void AddNetworkStateError(int code, const std::string& text);

  // kind: SPECIFIC_IP, DEEP_SEARCH_IP or AUTO_IP.
  void AddSpecialAddress(const NetworkResponse& candidate, const std::string& kind);
  bool HasSpecialAddress(const NetworkAddress& address);
  // Adds the record unless one with that address and port is there (one step,
  // so concurrent workers cannot both add it); true when added.
  bool AddSpecialAddressIfNew(const NetworkResponse& candidate, const std::string& kind);
  // Every candidate as an AUTO_IP record.
  void AddNetworkState(const std::vector<NetworkResponse>& candidates);
  // One array per discovery attempt.
  void AddNetworkInterfaces(const std::vector<NetworkInterface>& interfaces);

  // The error of a failed request: the base and every recorded code folded
  // with GetMostOptimisticFailure, in order. Entries about the remembered
  // addresses take no part.
  int GetConnectionRequestError(int base);
  // 1298, then 1230, 1243, 1246, 1249 win when either code is one of them
  // (in that order); otherwise `current`, or `next` when `current` is 0.
  static int GetMostOptimisticFailure(int current, int next);

  // {"exceptions", "specificIPs", "networkInterfaces", "returnedDevices"}, indented.
  std::string GetInfoString();
  Json::Value GetErrors();
  Json::Value GetSpecialAddresses();

  // What a device description says of a device, wherever it was opened.
  struct DeviceSummary {
    int deviceType = 0;
    int connectionType = 0;
    int serialNumber = 0;
    std::string name;
    double firmware = 0;
    int usableMaxPacketBytes = 0;
    // The address as text for network devices, 0 otherwise.
    Json::Value ip{0};
    int port = 0;
  };
  // {"deviceType", "zelConnectionType", "serialNumber", "name", "firmware",
  // "usableMaxPacketBytes", "ip", "port"}.
  static Json::Value CreateDeviceJson(const DeviceSummary& summary);
  // The same for a connection of this process[, with "userHandle"].
  static Json::Value CreateDeviceJson(const Connection& connection, bool withUserHandle);
  // Network hints: {"ip", "port", "knownDeviceType", "initProtocol", "discovered"}.
  static Json::Value CreateDeviceHintsJson(const NetworkResponse& candidate, ZEL_Protocol initProtocol);
  // USB hints: {"ip": 0, "port": 0, "knownDeviceType", "initProtocol": "USB"}.
  static Json::Value CreateUSBDeviceHintsJson(ZEL_DeviceType knownType);
  static Json::Value CreateAddressRecord(const NetworkResponse& candidate, const std::string& kind);
  static std::string CreateDeviceClaimedExplanation(const std::string& processName, int pid, ZEL_DeviceType type,
                                                    int serialNumber, const std::string& name);

 private:
  void AddErrorEntry(Json::Value entry, bool networkState = false);
  bool LockedHasSpecialAddress(const std::string& ip, int port) const;

  std::mutex lock;
  std::vector<boost::shared_ptr<Connection>> connections;
  Json::Value errors{Json::arrayValue};
  // Parallel to errors: whether the entry is about the remembered addresses.
  std::vector<bool> networkStateErrors;
  Json::Value specialAddresses{Json::arrayValue};
  Json::Value networkInterfaces{Json::arrayValue};
};

#endif
