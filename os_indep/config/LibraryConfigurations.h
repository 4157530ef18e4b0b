#ifndef ZEL_OS_INDEP_CONFIG_LIBRARYCONFIGURATIONS_H
#define ZEL_OS_INDEP_CONFIG_LIBRARYCONFIGURATIONS_H

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "os_indep/config/CaseInsensitiveLess.h"
#include "os_indep/config/ConfigurationsLoader.h"

// The process-wide store of the library's settings: every key has a fixed type
// (integer, floating, boolean) and a built-in default; key lookup ignores case.
//
// Lock rules: one store lock (not recursive) guards every table. Validators
// run under it; callbacks of integer keys run after it is released (they may
// write keys again and take their owners' locks, e.g. the logger's entry
// lock); callbacks of floating and boolean keys and the text callback run
// under it and must not use the store. Hence: store lock before any owner's
// lock, never the reverse.
class LibraryConfigurations {
 public:
  // ZEL_ConfigType of a built-in default.
  enum ConfigType { CONFIG_TYPE_STRING = 0, CONFIG_TYPE_INT = 1, CONFIG_TYPE_DOUBLE = 2, CONFIG_TYPE_BOOL = 3 };
  // ConfigDictType: which table a key lives in.
  enum ConfigDictType { DICT_INT = 0, DICT_FLOAT = 1, DICT_TEXT = 2, DICT_BOOL = 3 };

  static constexpr double LIBRARY_VERSION = 1.2308;
  static constexpr int MAX_TRANSACTION_ID = 65535;
  static constexpr int INITIAL_DEFAULT_SCANS_PER_PACKET = 5;
  // Upper bound of ZEL_DEBUG_LOG_BUFFER_MAX_SIZE: a full ring of short entries
  // stays within some tens of megabytes.
  static constexpr int MAX_LOGGER_BUFFER_CAPACITY = 1000000;

  static constexpr int DEFAULT_OPEN_TCP_DEVICE_TIMEOUT_MS = 1000;
  static constexpr int DEFAULT_SEND_RECEIVE_TIMEOUT_MS = 4000;
  static constexpr int DEFAULT_AUTO_RECONNECT_WAIT_MS = 500;
  static constexpr int DEFAULT_LOGGER_BUFFER_CAPACITY = 4000;
  static constexpr int DEFAULT_MAX_LOG_FILE_SIZE = 50000;
  static constexpr int DEFAULT_LOG_LEVEL = 6;
  static constexpr int DEFAULT_LOG_MODE = 1;
  static constexpr int DEFAULT_LOGGER_SLEEP_MS = 20;
  static constexpr int DEFAULT_ETHERNET_OPEN_TIMEOUT_MS = 1000;
  static constexpr int DEFAULT_ETHERNET_SEND_RECEIVE_TIMEOUT_MS = 2600;
  static constexpr int DEFAULT_INTERVAL_CLOCK_TYPE = 1;
  static constexpr int DEFAULT_LISTALL_NUM_ATTEMPTS_ETHERNET = 2;
  static constexpr int DEFAULT_LISTALL_NUM_ATTEMPTS_WIFI = 2;
  static constexpr int DEFAULT_LISTALL_TIMEOUT_MS_ETHERNET = 900;
  static constexpr int DEFAULT_LISTALL_TIMEOUT_MS_WIFI = 1000;
  static constexpr int DEFAULT_LIMIT_NUM_BYTES_PER_PACKET = 2147483647;
  static constexpr int DEFAULT_RPC_HEARTBEAT_PORT = 50051;
  static constexpr int DEFAULT_RPC_TIMEOUT_MS = 1000;
  static constexpr int DEFAULT_STREAM_BUFFER_MAX_NUM_SECONDS = 20;
  static constexpr int DEFAULT_STREAM_OUT_BUFFER_MAX_NUM_SECONDS = 20;
  static constexpr int DEFAULT_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES = 16384;
  static constexpr int DEFAULT_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS = 10;
  static constexpr int DEFAULT_STREAM_BYTES_WAIT_INCREMENT = 0;
  static constexpr int DEFAULT_STREAM_MINIMAL_US_PER_READ = 0;
  static constexpr int DEFAULT_STREAM_PORT = 702;
  static constexpr int DEFAULT_STREAM_TCP_RECEIVE_BUFFER_SIZE = 0;
  static constexpr int DEFAULT_STREAM_RECEIVE_TIMEOUT_MODE = 1;
  static constexpr int DEFAULT_STREAM_RECEIVE_TIMEOUT_MS = 20000;
  static constexpr int DEFAULT_STREAM_SCANS_RETURN = 1;
  static constexpr double DEFAULT_STREAM_SLEEP_FACTOR = 1.0005;
  static constexpr int DEFAULT_STREAM_TRANSFERS_PER_SECOND = 25;
  static constexpr int DEFAULT_STREAM_THREADS_PRIORITY_MODE = 1;
  static constexpr int DEFAULT_STREAM_PROCESS_PRIORITY_MODE = 1;
  static constexpr int DEFAULT_USB_OPEN_TIMEOUT_MS = 1000;
  static constexpr int DEFAULT_USB_SEND_RECEIVE_TIMEOUT_MS = 2600;
  static constexpr int DEFAULT_WIFI_OPEN_TIMEOUT_MS = 1000;
  static constexpr int DEFAULT_WIFI_SEND_RECEIVE_TIMEOUT_MS = 4000;
  static constexpr int DEFAULT_ZERO_LENGTH_ARRAY_MODE = 1;

  using IntValidator = std::function<void(long)>;
  using FloatValidator = std::function<void(double)>;
  using BoolValidator = std::function<void(bool)>;
  using IntCallback = std::function<void(long)>;
  using FloatCallback = std::function<void(double)>;
  using BoolCallback = std::function<void(bool)>;
  using TextCallback = std::function<void(const std::string&)>;

  // The store of this process, created (defaults, then the startup file) on first use.
  static boost::shared_ptr<LibraryConfigurations> GetInstance();
  // Creates the store if it was never created; one atomic load otherwise.
  static void EnsureCreated() {
    if (!created.load(std::memory_order_acquire)) {
      GetInstance();
    }
  }

  // Current value under the store lock; a key missing from that type's table
  // gives 0, false or 0.0. A literal or string_view key builds no string.
  int GetInt(std::string_view key);
  bool GetBool(std::string_view key);
  double GetFloat(const std::string& key);
  // The read of ZEL_ReadLibraryConfigS: version, integer, floating or boolean
  // (1.0 / 0.0) key; 1299 for anything else.
  double GetAndConvertToDouble(const std::string& key);
  // Whether `key` (any case) lives in the table of `type`; 1259 for an unknown type.
  bool HasKey(int type, const std::string& key);

  // Timeouts by ZEL_ConnectionType: 1 USB, 3 Ethernet, 0/2/4 WiFi; 1251 otherwise.
  // Read without the store lock: every command asks for it.
  static int GetSendReceiveTimeout(int connectionType);
  int GetOpenTimeout(int connectionType);

  // Frequently read keys. Those that every command reads are kept in
  // process-wide atomics that each write of the store brings up to date
  // before it releases the lock, so a command neither takes the lock nor
  // searches, nor even fetches the store (call EnsureCreated() first: before
  // the store exists they hold zeros).
  static bool GetAllowsAutoCondenseAddresses() { return hotAutoCondense.load(std::memory_order_acquire); }
  bool GetStreamAutoRecovery() { return GetBool("ZEL_STREAM_AUTO_RECOVERY"); }
  int GetMaxStreamBufferNumSeconds() { return GetInt("ZEL_STREAM_BUFFER_MAX_NUM_SECONDS"); }
  int GetStreamTransfersPerSecond() { return GetInt("ZEL_STREAM_TRANSFERS_PER_SECOND"); }
  static bool GetRetryOnTransactionIDMismatch() {
    return hotRetryOnTransactionIDMismatch.load(std::memory_order_acquire);
  }
  static bool GetShouldCheckForOldFirmware() { return hotOldFirmwareCheck.load(std::memory_order_acquire); }
  double GetStreamSleepFactor() { return GetFloat("ZEL_STREAM_SLEEP_FACTOR"); }
  static int GetZeroLengthArrayMode() { return hotZeroLengthArrayMode.load(std::memory_order_acquire); }

  // Typed writes; each returns whether a key of that name was written and
  // throws the error of a validator or callback. Update(key, double) is
  // ZEL_WriteLibraryConfigS: floating, then integer (truncated), then boolean.
  bool Update(const std::string& key, double value);
  bool Update(const std::string& key, int value);
  bool Update(const std::string& key, bool value);
  // Text write after the special keys: symbolic value, "default", or a number.
  // Every path goes through the typed write, so validators and callbacks run.
  bool Update(const std::string& key, const char* text);

  // The full write of ZEL_WriteLibraryConfigStringS, special keys included;
  // throws 1299 when nothing was written.
  void WriteString(const std::string& key, const char* text);
  // The full read of ZEL_ReadLibraryConfigStringS; throws 1299 for other keys.
  std::string ReadString(const std::string& key);

  // One validator / callback per key (registering replaces). Integer
  // callbacks run after the store lock is released; the others under it.
  void SetIntValidate(const std::string& key, IntValidator validator);
  void SetFloatValidate(const std::string& key, FloatValidator validator);
  void SetBoolValidate(const std::string& key, BoolValidator validator);
  void SetIntCallback(const std::string& key, IntCallback callback);
  void SetFloatCallback(const std::string& key, FloatCallback callback);
  void SetBoolCallback(const std::string& key, BoolCallback callback);
  void SetTextCallback(const std::string& key, TextCallback callback);

  // Mode 0 gives 0 and leaves the counter; any other mode advances the 16-bit
  // counter (65535 wraps to 0) and returns it. One atomic step, no lock.
  static int GenerateTransactionID(int mode) {
    if (mode == 0) {
      return 0;
    }
    return static_cast<uint16_t>(transactionID.fetch_add(1, std::memory_order_relaxed) + 1);
  }

  // Startup-file loader ("default" names the default file); 1289 / 1290.
  // Every loaded value goes through Update (validator and callback); the
  // loader's log entries and log-file setting are applied before returning.
  void LoadFile(const std::string& path);

  // The IP lists (parsers belong to discovery).
  std::vector<std::string> GetSpecificIPs();
  std::vector<std::string> GetDeepSearchIPs();
  std::string GetSpecificIPsFile();
  std::string GetSpecificIPsStatus();
  std::string GetDeepSearchIPsStatus();
  // Both require the store lock (GetMutex()) to be held by the caller.
  void LoadSpecificIPs(const std::string& path, std::unique_lock<std::mutex>& lock);
  void LoadDeepSearchIPs(const std::string& path, std::unique_lock<std::mutex>& lock);
  // Stores the name and calls the text callback of ZEL_AUTO_IPS_FILE, under the store lock.
  void SetAutoIPsFile(const std::string& path);
  std::string GetAutoIPsFile();
  std::mutex& GetMutex() { return storeLock; }

  void SetAllToDefault();

  // For the startup-file loader, which then writes through Update(key,
  // double): the symbolic value of "KEY=NAME" (exact case) and the built-in
  // default of a key (exact case).
  bool LookupSymbolicValue(const std::string& keyEqualsName, double& value);
  bool LookupDefault(const std::string& key, double& value);

  ~LibraryConfigurations();

 private:
  struct Default {
    ConfigType type;
    double value;
  };

  // The store lock of a write: before releasing it, the values the command
  // path reads without the lock are refreshed from the tables.
  class WriteLock {
   public:
    explicit WriteLock(LibraryConfigurations& store) : store(store), lock(store.storeLock) {}
    ~WriteLock() { store.PublishHotValues(); }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

   private:
    LibraryConfigurations& store;
    std::lock_guard<std::mutex> lock;
  };

  LibraryConfigurations();
  // Requires the store lock.
  void PublishHotValues();
  int LockedInt(std::string_view key) const;
  void BuildTables();
  void CopyDefault(const std::string& key, const Default& value);
  bool WriteDefault(const std::string& key);
  void SetAllSendReceiveTimeouts(long value);
  void SetTCPOpenTimeouts(long value);
  void EnsureConsistentTimeoutMode(long value);

  std::mutex storeLock;
  // Exact (case-sensitive) key order, in the order the keys are listed.
  std::vector<std::pair<std::string, Default>> defaultsInOrder;
  std::map<std::string, Default> defaults;
  std::map<std::string, double> symbolicValues;

  std::map<std::string, int64_t, CaseInsensitiveLess> intTable;
  std::map<std::string, double, CaseInsensitiveLess> floatTable;
  std::map<std::string, std::string, CaseInsensitiveLess> textTable;
  std::map<std::string, bool, CaseInsensitiveLess> boolTable;

  std::map<std::string, IntValidator, CaseInsensitiveLess> intValidators;
  std::map<std::string, FloatValidator, CaseInsensitiveLess> floatValidators;
  std::map<std::string, BoolValidator, CaseInsensitiveLess> boolValidators;
  std::map<std::string, IntCallback, CaseInsensitiveLess> intCallbacks;
  std::map<std::string, FloatCallback, CaseInsensitiveLess> floatCallbacks;
  std::map<std::string, BoolCallback, CaseInsensitiveLess> boolCallbacks;
  std::map<std::string, TextCallback, CaseInsensitiveLess> textCallbacks;

  std::string specificIPsFile;
  std::vector<std::string> specificIPs;
  std::string specificIPsStatus;
  std::string deepSearchIPsFile;
  std::vector<std::string> deepSearchIPs;
  std::string deepSearchIPsStatus;
  std::string autoIPsFile;

  // Startup file (see LoadStartupFiles): what it left for the logger and the
  // callbacks of the values it wrote, applied by the first GetInstance after
  // the creation lock is released.
  void LoadStartupFiles();
  void ApplyStartupEffects();
  // True when the callback was kept for ApplyStartupEffects instead of run.
  template <class Callback, class Value>
  bool DeferCallback(const Callback& callback, Value value);
  std::mutex startupEffectsLock;  // guards the two lists below
  std::unique_ptr<ConfigurationsLoader::Deferred> startupEffects;
  std::vector<std::function<void()>> deferredCallbacks;
  std::mutex startupEffectsApplyLock;
  std::atomic<std::thread::id> startupEffectsApplier{};
  std::atomic<bool> startupEffectsPending{false};
  std::atomic<bool> deferringCallbacks{false};

  // Process-wide, like the store itself.
  static inline std::atomic<uint16_t> transactionID{0};
  static inline std::atomic<bool> created{false};

  static inline std::atomic<bool> hotRetryOnTransactionIDMismatch{false};
  static inline std::atomic<bool> hotOldFirmwareCheck{false};
  static inline std::atomic<bool> hotAutoCondense{false};
  static inline std::atomic<int> hotUSBSendReceiveTimeout{0};
  static inline std::atomic<int> hotEthernetSendReceiveTimeout{0};
  static inline std::atomic<int> hotWiFiSendReceiveTimeout{0};
  static inline std::atomic<int> hotZeroLengthArrayMode{0};
};

#endif
