/*
 * Keeps a per-host file of remembered network device addresses, offers the entries that match a
 * request to discovery, and merges what each request learned back into that file. GetAutoIPs and
 * SaveNetworkState both get the file name lazily through Initialize. They read the file under the
 * in-process file lock plus a named cross-process mutex, then refresh cachedEntries under the
 * notifications lock. The Notify methods collect answers, successes and failures between saves,
 * and SaveNetworkState folds them in through ProcessNotifications, clearing them only once the
 * file is written or already matches. A stamp-keyed FileCache spares re-parsing and rewriting an
 * unchanged file, and every failure is recorded rather than thrown.
 */
#include "os_indep/discovery/NetworkStateManager.h"

#include <strings.h>

#include <memory>
#include <new>
#include <utility>

#include "include/ZelmarkDaq.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/device/DeviceUtilities.h"
#include "os_indep/discovery/AutoIPsFile.h"
#include "os_indep/discovery/DateText.h"
#include "os_indep/discovery/DiscoveryPacket.h"
#include "os_indep/discovery/RequestResults.h"
#include "os_indep/log/Logger.h"
#include "os_indep/transport/Connection.h"
#include "posix/NamedMutexGuard.h"
#include "posix/NixPlatform.h"

namespace {

// Every process on the host reads, merges and rewrites the file under this one
// name, so two saves never interleave.
const char* const AUTO_IPS_MUTEX_NAME = "zel_auto_ips_named_mutex";
// Passed to NamedMutexGuard as its wait in milliseconds.
constexpr int AUTO_IPS_MUTEX_TIMEOUT_MS = 1000;

// The guard lives on the heap so each caller can hold it for exactly its scope: the read in
// GetAutoIPs, or the whole read-merge-write in SaveNetworkState. It is always taken after fileLock
// and before notificationsLock.
std::unique_ptr<NamedMutexGuard> LockAcrossProcesses() {
  return std::unique_ptr<NamedMutexGuard>(new NamedMutexGuard(AUTO_IPS_MUTEX_NAME, AUTO_IPS_MUTEX_TIMEOUT_MS));
}

// True only when both connection types resolve, are equal, and both sides carry an equal
// serialNumber. For example, a remembered Ethernet device with serial 5 against a WiFi success
// with serial 5 gives false. So does either side lacking serialNumber.
bool SameLastKnownDevice(const Json::Value& remembered, const Json::Value& success) {
  bool rememberedOk = false;
  bool successOk = false;
  ZEL_ConnectionType rememberedType = ZEL_CONNECTION_TYPE_NULL;
  ZEL_ConnectionType successType = ZEL_CONNECTION_TYPE_NULL;
  DeviceUtilities::TryResolveConnectionType(remembered["zelConnectionType"], &rememberedOk, &rememberedType);
  DeviceUtilities::TryResolveConnectionType(success["zelConnectionType"], &successOk, &successType);
  return rememberedOk && successOk && rememberedType == successType && remembered.isMember("serialNumber") &&
         success.isMember("serialNumber") && remembered["serialNumber"] == success["serialNumber"];
}

}  // namespace

// Failures are dated with the local calendar day unless SetTodayFunction replaces it.
NetworkStateManager::NetworkStateManager() : today(&DateText::LocalToday) {}

// Guarded by notificationsLock because SaveNetworkState calls today() while holding that lock.
void NetworkStateManager::SetTodayFunction(std::function<boost::gregorian::date()> function) {
  std::lock_guard<std::mutex> guard(notificationsLock);
  today = std::move(function);
}

std::string NetworkStateManager::GetDefaultFileName() const {
  return NixPlatform::AUTO_IPS_FILE_NAME;
}

// An empty name, "default" or "DEFAULT" all select the platform's default path.
bool NetworkStateManager::ShouldBeDefaultFilePath(const std::string& name) {
  return name.empty() || strcasecmp(name.c_str(), "default") == 0;
}

// Taken under fileLock, so a name change from the store waits for any read or write in progress
// and never swaps the name mid-operation.
void NetworkStateManager::SetFile(const std::string& name) {
  std::lock_guard<std::mutex> guard(fileLock);
  fileName = ShouldBeDefaultFilePath(name) ? GetDefaultFileName() : name;
}

std::string NetworkStateManager::GetFileName() {
  std::lock_guard<std::mutex> guard(fileLock);
  return fileName;
}

void NetworkStateManager::SetEnabledState(bool value) {
  std::lock_guard<std::mutex> guard(enabledLock);
  enabled = value;
}

bool NetworkStateManager::IsEnabled() {
  std::lock_guard<std::mutex> guard(enabledLock);
  return enabled;
}

// Double-checked start. The acquire load pairs with the release store at the end, so a thread that
// sees true also sees the loaded file name and enabled flag.
void NetworkStateManager::Initialize() {
  if (initialized.load(std::memory_order_acquire)) {
    return;
  }
  // Not the file lock: the store's callbacks take it while the store's lock
  // is held, and registering them below waits for the store's lock.
  std::lock_guard<std::mutex> initializeGuard(initializeLock);
  // Relaxed is enough here because initializeLock already orders this load after another thread's
  // completed Initialize.
  if (initialized.load(std::memory_order_relaxed)) {
    return;
  }
  boost::shared_ptr<LibraryConfigurations> store = LibraryConfigurations::GetInstance();
  SetFile(store->GetAutoIPsFile());
  // shared_from_this requires the manager to be owned by a boost::shared_ptr. The weak reference
  // keeps the store from extending the manager's life, and once the manager is gone the callbacks
  // do nothing.
  boost::weak_ptr<NetworkStateManager> weak(shared_from_this());
  // Both callbacks run under the store lock: they take only this manager's
  // file or enabled lock, which never wait for the store.
  store->SetTextCallback(ZEL_AUTO_IPS_FILE, [weak](const std::string& name) {
    if (auto alive = weak.lock()) {
      alive->SetFile(name);
    }
  });
  SetEnabledState(store->GetBool(ZEL_AUTO_IPS));
  store->SetBoolCallback(ZEL_AUTO_IPS, [weak](bool value) {
    if (auto alive = weak.lock()) {
      alive->SetEnabledState(value);
    }
  });
  // Published only after both values are loaded and both callbacks are registered.
  initialized.store(true, std::memory_order_release);
}

uint64_t NetworkStateManager::GetFileReadCount() {
  std::lock_guard<std::mutex> guard(fileLock);
  return fileReads;
}

uint64_t NetworkStateManager::GetFileWriteCount() {
  std::lock_guard<std::mutex> guard(fileLock);
  return fileWrites;
}

// Any exception yields an empty pointer, and Record then skips logging but still fills the
// results.
boost::shared_ptr<Logger> NetworkStateManager::TakeLogger() {
  try {
    return Logger::GetLogger();
  } catch (...) {
    // Teardown: nothing will be logged.
    return boost::shared_ptr<Logger>();
  }
}

// Callers use this instead of GetFileName, so the configured name is loaded even when a save comes
// before any read.
std::string NetworkStateManager::FileNameForUse() {
  Initialize();
  return GetFileName();
}

// With message "bad json" and file "/f", the entry reads "<text>: bad json. File: /f". With an
// empty message it is only the text, without the file. The log adds " (code)", and the results get
// the entry flagged as a network-state error, so it never counts among the request's own error
// codes.
void NetworkStateManager::Record(const boost::shared_ptr<Logger>& logger, RequestResults* results, int code,
                                 const char* text, const std::string& message, const std::string& file) {
  std::string entry = message.empty() ? std::string(text) : std::string(text) + ": " + message + ". File: " + file;
  if (logger) {
    logger->Log(ZEL_WARNING, entry + " (" + std::to_string(code) + ")");
  }
  if (results != nullptr) {
    results->AddNetworkStateError(code, entry);
  }
}

// The caller holds fileLock and the cross-process lock: fileCache and fileReads are touched only
// here and in SaveNetworkState under them.
bool NetworkStateManager::ReadEntries(const boost::shared_ptr<Logger>& logger, const std::string& file,
                                      const char* readFailureText, const char* parseFailureText,
                                      std::vector<NetworkResponse>* entries, RequestResults* results) {
  // Stamped before reading: a change made while we read gives a new stamp
  // and so another read next time.
  AutoIPsFile::Stamp stamp;
  // When no stamp can be taken the file is always parsed and never cached.
  bool stamped = AutoIPsFile::GetStamp(file, &stamp);
  // A cache hit replays the skipped-entry errors, so every request's results report them just as a
  // fresh parse would.
  if (stamped && fileCache.valid && fileCache.name == file && fileCache.stamp == stamp) {
    *entries = fileCache.entries;
    if (results != nullptr) {
      for (const AutoIPsFile::SkippedEntry& skipped : fileCache.skipped) {
        results->AddNetworkStateError(skipped.code, skipped.message);
      }
    }
    return true;
  }
  // Invalidated before reading, so a failed read or parse leaves no stale cache behind.
  fileCache.valid = false;
  // Counts every parse attempt, including failing ones.
  ++fileReads;
  bool missing = false;
  Json::Value root;
  try {
    root = AutoIPsFile::ReadFile(file, &missing);
  } catch (const AutoIPsFile::Failure& failure) {
    Record(logger, results, failure.code, readFailureText, failure.message, file);
    return false;
  }
  // Cleared before the missing check: a missing file returns true with no entries and fills no
  // cache.
  entries->clear();
  if (missing) {
    return true;
  }
  try {
    std::vector<AutoIPsFile::SkippedEntry> skipped;
    *entries = AutoIPsFile::ParseEntries(root, &skipped);
    if (results != nullptr) {
      for (const AutoIPsFile::SkippedEntry& entry : skipped) {
        results->AddNetworkStateError(entry.code, entry.message);
      }
    }
    if (stamped) {
      fileCache.valid = true;
      fileCache.name = file;
      fileCache.stamp = stamp;
      fileCache.entries = *entries;
      // Canonical only when nothing was skipped and re-serialising the parsed entries reproduces
      // the file exactly; SaveNetworkState then skips a write when nothing changed.
      fileCache.canonical = skipped.empty() && root == AutoIPsFile::JsonifyState(*entries);
      fileCache.skipped = std::move(skipped);
    }
    return true;
  } catch (const AutoIPsFile::Failure& failure) {
    Record(logger, results, failure.code, parseFailureText, failure.message, file);
  } catch (int code) {
    // Integer codes carry no message text.
    Record(logger, results, code, parseFailureText, std::string(), file);
  }
  return false;
}

// Caller holds notificationsLock. Answers are appended only for addresses not already remembered,
// so repeating this before notifications are cleared adds nothing twice.
void NetworkStateManager::AddIPNotifications() {
  for (const NetworkResponse& response : notifications.responses) {
    if (!NetworkResponsesContainsAddress(cachedEntries, response.Address())) {
      cachedEntries.push_back(response);
    }
  }
}

// Reads the file, keeps the last good entries if that fails, adds this run's answers, then filters
// by request.
void NetworkStateManager::GetAutoIPs(const RequestFilter& request, std::vector<NetworkResponse>* candidates,
                                     RequestResults* results) {
  if (!IsEnabled()) {
    return;
  }
  // Taken before any lock of ours: creating the logger reads the store, whose
  // lock is held while the file-name callback waits for our file lock.
  const boost::shared_ptr<Logger> logger = TakeLogger();
  std::string file;
  try {
    file = FileNameForUse();
    // Checked again because Initialize may just have loaded a disabled flag from the store.
    if (!IsEnabled()) {
      return;
    }
    std::vector<NetworkResponse> entries;
    bool read = false;
    {
      // The file locks are released before notificationsLock is taken, so the cross-process mutex
      // is held only while reading.
      std::lock_guard<std::mutex> guard(fileLock);
      try {
        std::unique_ptr<NamedMutexGuard> acrossProcesses = LockAcrossProcesses();
        read = ReadEntries(logger, file, "Error while loading state from file to retrieve auto IPs",
                           "Error while getting auto IPs", &entries, results);
      } catch (int code) {
        // An integer thrown while taking the cross-process mutex lands here; read stays false, so
        // the previous cachedEntries are still offered.
        Record(logger, results, code, "Error while loading state from file to retrieve auto IPs", std::string(),
               file);
      }
    }
    std::lock_guard<std::mutex> guard(notificationsLock);
    if (read) {
      cachedEntries = std::move(entries);
    }
    AddIPNotifications();
    for (const NetworkResponse& entry : cachedEntries) {
      if (!ResponseMatchesRequest(request, entry)) {
        continue;
      }
      // An address already among the candidates is not added twice, though it is still recorded in
      // results.
      if (!NetworkResponsesContainsAddress(*candidates, entry.Address())) {
        candidates->push_back(entry);
      }
      if (results != nullptr) {
        results->AddSpecialAddressIfNew(entry, RequestResults::AUTO_IP);
      }
    }
  } catch (const AutoIPsFile::Failure& failure) {
    Record(logger, results, failure.code, "Error while getting auto IPs", failure.message, file);
  } catch (int code) {
    Record(logger, results, code, "Error while getting auto IPs", std::string(), file);
  } catch (...) {
    // The catch-all keeps the promise that nothing here throws.
    Record(logger, results, ZELE_UNKNOWN_ERROR, "Error while getting auto IPs", std::string(), file);
  }
}

void NetworkStateManager::NotifyOfNetworkResponses(const std::vector<NetworkResponse>& responses) {
  // The enabled flag is read once for the whole batch.
  if (!IsEnabled()) {
    return;
  }
  for (const NetworkResponse& response : responses) {
    NotifyOfNetworkResponse(response);
  }
}

void NetworkStateManager::NotifyOfNetworkResponse(const NetworkResponse& candidate) {
  std::lock_guard<std::mutex> guard(notificationsLock);
  // The first response seen for an address is kept and later ones are ignored.
  if (!NetworkResponsesContainsAddress(notifications.responses, candidate.Address())) {
    notifications.responses.push_back(candidate);
  }
}

void NetworkStateManager::NotifyOfSuccess(const NetworkAddress& address, const Connection& connection) {
  NotifyOfSuccess(address, RequestResults::CreateDeviceJson(connection, false));
}

void NetworkStateManager::NotifyOfSuccess(const NetworkAddress& address, const Json::Value& deviceDescription) {
  if (!IsEnabled()) {
    return;
  }
  std::lock_guard<std::mutex> guard(notificationsLock);
  // A later success for the same address overwrites the stored description; the set keeps the
  // address once.
  notifications.successes.insert(address);
  notifications.successDevices[address] = deviceDescription;
}

void NetworkStateManager::NotifyOfFailure(const NetworkAddress& address) {
  if (!IsEnabled()) {
    return;
  }
  std::lock_guard<std::mutex> guard(notificationsLock);
  // An address that both failed and succeeded before the next save ends with its failures cleared,
  // since ProcessNotifications applies successes after failures.
  notifications.failures.insert(address);
}

// Caller holds notificationsLock. An entry whose failure days grow past MAX_FAILURE_DAYS is
// dropped: 10 days kept, an eleventh drops it.
void NetworkStateManager::ProcessNotifications(const boost::gregorian::date& day) {
  std::vector<NetworkResponse> kept;
  for (NetworkResponse& entry : cachedEntries) {
    // A remembered device that was just opened elsewhere (or here) under its
    // own identity makes its failing entry pointless.
    if (!entry.failureDays.empty() && entry.extra.isObject()) {
      bool recovered = false;
      for (const auto& success : notifications.successDevices) {
        if (SameLastKnownDevice(entry.extra, success.second)) {
          recovered = true;
          break;
        }
      }
      if (recovered) {
        // A recovered entry is left out of kept, so it is removed entirely rather than reset.
        continue;
      }
    }
    const NetworkAddress address = entry.Address();
    if (notifications.failures.count(address) != 0) {
      entry.failureDays.insert(day);
    }
    if (notifications.successes.count(address) != 0) {
      entry.failureDays.clear();
      auto device = notifications.successDevices.find(address);
      if (device != notifications.successDevices.end()) {
        // Stored in LastKnownDevice form, which SameLastKnownDevice later compares against success
        // descriptions.
        entry.extra = AutoIPsFile::LastKnownDevice(device->second);
      }
    }
    if (static_cast<int>(entry.failureDays.size()) <= MAX_FAILURE_DAYS) {
      kept.push_back(entry);
    }
  }
  // Swap replaces the remembered list with the survivors in their original order.
  cachedEntries.swap(kept);
}

void NetworkStateManager::ClearNotifications() {
  // Resets answers, failures, successes and descriptions together.
  notifications = Notifications();
}

// Writes learned state even when no read came first; every step is recorded, not thrown.
void NetworkStateManager::SaveNetworkState(RequestResults* results) {
  if (!IsEnabled()) {
    return;
  }
  // Taken before any lock of ours: creating the logger reads the store, whose
  // lock is held while the file-name callback waits for our file lock.
  const boost::shared_ptr<Logger> logger = TakeLogger();
  std::string file;
  try {
    // Unlike the first reading of remembered addresses, a save may come
    // first (a listing by specific IPs with broadcasting off): it takes the
    // configured name too instead of writing to an empty one.
    file = FileNameForUse();
    if (!IsEnabled()) {
      return;
    }
    // Both file locks stay held through the read, merge and write, so no other thread or process
    // can interleave between reading and rewriting.
    std::lock_guard<std::mutex> fileGuard(fileLock);
    std::unique_ptr<NamedMutexGuard> acrossProcesses = LockAcrossProcesses();
    std::vector<NetworkResponse> entries;
    bool read = ReadEntries(logger, file, "Error while loading state in preparation to save auto IPs file",
                            "Error while parsing auto IP information", &entries, results);
    std::lock_guard<std::mutex> guard(notificationsLock);
    if (read) {
      // On a failed read the merge builds on the last cachedEntries instead.
      cachedEntries = std::move(entries);
    }
    AddIPNotifications();
    // today() is called under notificationsLock, matching the lock SetTodayFunction takes.
    ProcessNotifications(today());
    std::vector<NetworkResponse> written = AutoIPsFile::AsWritten(cachedEntries);
    // The file, just read or known unchanged, already says all this: every
    // open on a network medium ends here, and most learn nothing new.
    if (read && fileCache.valid && fileCache.canonical && fileCache.name == file &&
        AutoIPsFile::SameContent(fileCache.entries, written)) {
      // Notifications are already reflected in the unchanged file, so they are cleared without
      // writing.
      ClearNotifications();
      return;
    }
    try {
      // Invalidated first, so a failed write never leaves a cache claiming the old stamp.
      fileCache.valid = false;
      ++fileWrites;
      AutoIPsFile::OutputToFile(file, cachedEntries);
      ClearNotifications();
      AutoIPsFile::Stamp stamp;
      // Re-stamped after our own write, so the next read is served from the cache. If no stamp can
      // be taken, the cache stays invalid and the next read parses.
      if (AutoIPsFile::GetStamp(file, &stamp)) {
        fileCache.valid = true;
        fileCache.name = file;
        fileCache.stamp = stamp;
        fileCache.entries = std::move(written);
        fileCache.skipped.clear();
        fileCache.canonical = true;
      }
    } catch (const AutoIPsFile::Failure& failure) {
      // The notifications stay for the next save.
      Record(logger, results, failure.code, "Error while saving auto IP information to file", failure.message,
             file);
    }
  } catch (const AutoIPsFile::Failure& failure) {
    // Failures escaping the inner try are reported under the generic code, keeping their message.
    Record(logger, results, ZELE_UNKNOWN_ERROR, "Error while updating auto IPs", failure.message, file);
  } catch (int code) {
    // Among them the cross-process lock's 1306 and 1319: the results carry
    // the save's own code, the log keeps the cause.
    if (logger) {
      logger->Log(ZEL_WARNING, "Error while updating auto IPs: error " + std::to_string(code));
    }
    // The results get ZELE_UNKNOWN_ERROR, while the log line above holds the original integer.
    Record(logger, results, ZELE_UNKNOWN_ERROR, "Error while updating auto IPs", std::string(), file);
  } catch (...) {
    Record(logger, results, ZELE_UNKNOWN_ERROR, "Error while updating auto IPs", std::string(), file);
  }
}

// TCP or UDP counts as requested when either protocol includes it. An Ethernet request without TCP
// rejects entries on WIFI_PORT or ETHERNET_PORT, and a WiFi request without TCP rejects
// ETHERNET_PORT. An Ethernet request without UDP also rejects ETHERNET_PORT. For example, an
// Ethernet request using only TCP drops an ETHERNET_PORT entry at the UDP check. Any other
// connection type passes all port checks, and the entry must finally match the device type.
bool NetworkStateManager::ResponseMatchesRequest(const RequestFilter& request, const NetworkResponse& entry) {
  const bool tcp = DeviceUtilities::ProtocolIncludesTCP(request.initProtocol) ||
                   DeviceUtilities::ProtocolIncludesTCP(request.requestedProtocol);
  const bool udp = DeviceUtilities::ProtocolIncludesUDP(request.initProtocol) ||
                   DeviceUtilities::ProtocolIncludesUDP(request.requestedProtocol);
  if (!tcp) {
    if (request.connectionType == ZEL_CONNECTION_TYPE_ETHERNET &&
        (entry.port == DiscoveryPacket::WIFI_PORT || entry.port == DiscoveryPacket::ETHERNET_PORT)) {
      return false;
    }
    if (request.connectionType == ZEL_CONNECTION_TYPE_WIFI && entry.port == DiscoveryPacket::ETHERNET_PORT) {
      return false;
    }
  }
  if (!udp && request.connectionType == ZEL_CONNECTION_TYPE_ETHERNET &&
      entry.port == DiscoveryPacket::ETHERNET_PORT) {
    return false;
  }
  return DeviceUtilities::DeviceTypeMatch(request.deviceType, entry.deviceType);
}
