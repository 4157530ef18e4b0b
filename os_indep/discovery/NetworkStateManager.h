#ifndef ZEL_OS_INDEP_DISCOVERY_NETWORKSTATEMANAGER_H
#define ZEL_OS_INDEP_DISCOVERY_NETWORKSTATEMANAGER_H

#include <json/value.h>

#include <atomic>
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "os_indep/device/DeviceTypes.h"
#include "os_indep/discovery/AutoIPsFile.h"
#include "os_indep/discovery/NetworkAddress.h"
#include "os_indep/discovery/NetworkResponse.h"

class Connection;
class Logger;
class RequestResults;

// Remembers the addresses of network devices across runs in the auto-IPs
// file and offers them to discovery. Learns from every search (answers,
// successes, failures) and merges that into the file at the end of each
// network request. Nothing here throws: failures go into the request's
// results and the debug log, and never decide the request's outcome.
//
// Lock order: the initialisation lock first (it waits for the store's lock,
// never the other way round); the enabled lock alone; the file lock before
// the cross-process lock of the file, both before the notifications lock. Must be held by a
// boost::shared_ptr (the store's callbacks keep a weak reference).
class NetworkStateManager : public boost::enable_shared_from_this<NetworkStateManager> {
 public:
  // What the entry filter reads of a network request.
  struct RequestFilter {
    ZEL_ConnectionType connectionType;  // NETWORK, ETHERNET or WIFI
    ZEL_Protocol initProtocol;
    ZEL_Protocol requestedProtocol;
    ZEL_DeviceType deviceType;
  };

  static constexpr int MAX_FAILURE_DAYS = 10;

  NetworkStateManager();

  // Takes the file name and the enabled flag from the configuration store
  // and follows both keys from then on. Run by the first GetAutoIPs or save.
  void Initialize();

  // Adds the remembered entries that match the request to `candidates` and
  // records them in `results` as "auto_ip" addresses.
  void GetAutoIPs(const RequestFilter& request, std::vector<NetworkResponse>* candidates, RequestResults* results);

  void NotifyOfNetworkResponses(const std::vector<NetworkResponse>& responses);
  // Does not look at the enabled flag.
  void NotifyOfNetworkResponse(const NetworkResponse& candidate);
  void NotifyOfSuccess(const NetworkAddress& address, const Connection& connection);
  // The same with the device description ready (as RequestResults::CreateDeviceJson makes it).
  void NotifyOfSuccess(const NetworkAddress& address, const Json::Value& deviceDescription);
  void NotifyOfFailure(const NetworkAddress& address);

  // Reads the file again, merges what was learned, writes it back.
  void SaveNetworkState(RequestResults* results);

  void SetFile(const std::string& name);
  std::string GetFileName();
  void SetEnabledState(bool enabled);
  bool IsEnabled();
  std::string GetDefaultFileName() const;
  static bool ShouldBeDefaultFilePath(const std::string& name);

  static bool ResponseMatchesRequest(const RequestFilter& request, const NetworkResponse& entry);

  // The day failures are dated with (the local date by default).
  void SetTodayFunction(std::function<boost::gregorian::date()> today);

  // How often the file was read and parsed, and written, by this manager.
  uint64_t GetFileReadCount();
  uint64_t GetFileWriteCount();

 private:
  struct Notifications {
    std::vector<NetworkResponse> responses;
    std::set<NetworkAddress> failures;
    std::set<NetworkAddress> successes;
    std::map<NetworkAddress, Json::Value> successDevices;
  };

  // The file as this process last read or wrote it. It stands for the file
  // while the file's stamp is unchanged, so the file is parsed again only
  // when someone (another process, an editor) changed it.
  struct FileCache {
    bool valid = false;
    std::string name;
    AutoIPsFile::Stamp stamp;
    std::vector<NetworkResponse> entries;  // as AutoIPsFile::AsWritten gives them
    std::vector<AutoIPsFile::SkippedEntry> skipped;
    // The file holds exactly what writing `entries` gives: an unchanged
    // state needs no write.
    bool canonical = false;
  };

  // Reads the file under the caller's locks; false (recorded) on failure.
  // A missing file reads as no entries. Served from the cache while the
  // file's stamp is unchanged.
  bool ReadEntries(const boost::shared_ptr<Logger>& logger, const std::string& file, const char* readFailureText,
                   const char* parseFailureText, std::vector<NetworkResponse>* entries, RequestResults* results);
  void AddIPNotifications();
  void ProcessNotifications(const boost::gregorian::date& today);
  void ClearNotifications();
  static void Record(const boost::shared_ptr<Logger>& logger, RequestResults* results, int code, const char* text,
                     const std::string& message, const std::string& file);
  std::string FileNameForUse();
  // The logger, or none during teardown.
  static boost::shared_ptr<Logger> TakeLogger();

  // Held through the whole of Initialize, so that no request uses the
  // manager before its file name and enabled flag are loaded.
  std::mutex initializeLock;
  std::atomic<bool> initialized{false};

  std::mutex fileLock;
  std::string fileName;
  FileCache fileCache;  // guarded by fileLock
  uint64_t fileReads = 0;
  uint64_t fileWrites = 0;

  std::mutex notificationsLock;
  std::vector<NetworkResponse> cachedEntries;
  Notifications notifications;

  std::mutex enabledLock;
  bool enabled = true;

  std::function<boost::gregorian::date()> today;
};

#endif
