#ifndef ZEL_OS_INDEP_CONFIG_MODBUSINTERPRETER_H
#define ZEL_OS_INDEP_CONFIG_MODBUSINTERPRETER_H

#include <json/value.h>

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "os_indep/config/Interpreter.h"
#include "os_indep/config/MapLock.h"
#include "os_indep/config/ModbusRegister.h"
#include "os_indep/config/RegisterMapSnapshot.h"

// The process-wide register map read from the constants file (or a JSON
// text): names to addresses and types, addresses back to types and names,
// named constants of registers, and firmware minimums. Loaded lazily on a
// loader thread that holds the map lock for the whole load.
//
// The questions every command asks (names to addresses, buffer registers,
// firmware minimums, whether a load is needed) are answered from an
// immutable snapshot published at the end of each load, without the map
// lock. While a load is pending they take the lock as before, so they still
// wait for the new map; errors are always reported by the locked path.
class ModbusInterpreter : public Interpreter {
 public:
  static const char* const ANY_MODBUS_FILE;             // "any"
  static const char* const USE_DEFAUlT_MODBUS_FILE;     // "default"
  static const char* const MODBUS_MAP_ARRAY_NAME;       // "registers"
  static const char* const BETA_MODBUS_MAP_ARRAY_NAME;  // "registers_beta"
  static const char* const CONSTANTS_KEY;               // "constants"
  static const char* const STRING_LOADED_FILE_NAME;
  static constexpr int ZEL_INVALID_NAME_ADDRESS = -1;
  static constexpr int ZEL_INVALID_NAME_TYPE = -1;
  static constexpr size_t ZEL_MAX_NAME_SIZE = 256;

  // The map, created on first use; starts a load when one is needed. With
  // LOAD_NOW it waits for the load and throws its error code.
  static boost::shared_ptr<ModbusInterpreter> GetInterpreter(LoadOption option, const char* file);

  ~ModbusInterpreter() override;
  ModbusInterpreter(const ModbusInterpreter&) = delete;
  ModbusInterpreter& operator=(const ModbusInterpreter&) = delete;

  // Outputs -1 for names not found; throws 1294 when any name is unmatched.
  void NamesToAddressesAndTypes(int count, const char* const* names, int* addresses, int* types);
  // The same lookup from the published map alone, for when GetInterpreter
  // would have nothing to do (a map is loaded, no load is pending): true when
  // every name was found (outputs written); false when the map must be asked
  // (outputs unspecified). Needs no reference to the map, allocates nothing
  // and never throws, so callers need no frame of their own around it.
  static bool ResolvePublishedNames(int count, const char* const* names, int* addresses, int* types) noexcept;
  int AddressToType(int address);
  std::string AddressToRegisterName(int address);
  // The register covering address: false when none does (other failures throw).
  bool LookupRegister(int address, std::string& name, int& dataType);
  // An address outside the map counts as a buffer.
  bool GetIsBuffer(int address);
  // GetIsBuffer from the published map alone, as ResolvePublishedNames:
  // false when the map must be asked.
  static bool PublishedIsBuffer(int address, bool* isBuffer) noexcept;
  // Throws 1307 when a register among addresses needs newer firmware than
  // the device's (only devices the register lists are checked).
  void ThrowIfOldFirmware(int deviceType, double firmware, int handle, const std::vector<int>& addresses);
  void ThrowIfOldFirmware(int deviceType, double firmware, int handle, const int* addresses, int count);

  // Per device type, the highest minimum firmware any register of the map
  // names. Usually no register asks a device for newer firmware than it has,
  // and then a command's frames need no look-up of their own.
  class FirmwareCeilings {
   public:
    explicit FirmwareCeilings(const std::vector<std::shared_ptr<ModbusRegister>>& registers);
    // Whether some register may refuse this firmware (with the firmware
    // test's tolerance).
    bool AnyAbove(int deviceType, double firmware) const;
    bool operator==(const FirmwareCeilings& other) const { return highest == other.highest; }

   private:
    std::vector<std::pair<int, double>> highest;
  };
  // The ceilings of the map while it is loaded and no load is pending; null
  // otherwise (the map must then be asked). Read without a lock or a
  // reference: published ceilings are never freed.
  static const FirmwareCeilings* PublishedFirmwareCeilings();
  std::string GetFileName();
  int GetLoadStatus();

  void GetConstantValue(const char* scope, const char* name, double* value);
  // Copies at most 255 characters and a zero byte into buffer.
  void GetConstantName(const char* scope, double value, char* buffer);
  void LoadStringIfHasModbusConstants(const std::string& json);

  // The startup file's choice of file for "any".
  static void SecretInitialSetModbusFile(const std::string& path);
  // The application's latest choice that loaded (ZEL_CONSTANTS_FILE and
  // friends), which takes precedence over the startup file's for "any"; an
  // empty path withdraws it.
  static void SetApplicationModbusFile(const std::string& path);
  // Connects the configuration store's and debug log's hooks to this map.
  static void InstallHooks();

 private:
  struct NameEntry {
    size_t registerIndex;
    int elementOffset;
  };

  // What identifies a file's contents without reading it: a file that is
  // created, replaced or rewritten gets another signature.
  struct FileSignature {
    bool exists = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    bool operator==(const FileSignature& other) const;
    static FileSignature Of(const std::string& path);
  };

  // A load of a file that failed. Every lookup and every command asks for
  // the map; reading the same missing or broken file again for each of them
  // would cost each call a thread, a file open and log lines, and end in the
  // same code. It is read again once another file is chosen, the file
  // itself changes, or a load is asked for (option 0).
  struct FailedLoad {
    bool remembered = false;
    std::string requested;  // the file argument of the load ("any", a path)
    unsigned fileChoice = 0;
    std::string path;  // the file it resolved to
    FileSignature signature;
  };

  ModbusInterpreter();

  bool ShouldLoadFile(const char* file, LoadOption option) const;
  // Requires the map lock.
  bool IsRememberedFailure(const char* file) const;
  bool IsDefaultFile(const char* file) const;
  std::string ResolveFile(const char* file) const;
  void LoadConstants(const std::string& file, LoadOption option);
  void Unload();
  void ParseFile(const std::string& path, Json::Value* root);
  void AddRegisters(const Json::Value& array);
  void AddModbusRegister(const Json::Value& element, std::string* reason);
  void ParseConstantsIntoRegister(const Json::Value& list, int deviceType, ModbusRegister* target,
                                  std::string* reason);
  void ParseConstantIntoRegister(const Json::Value& constant, int deviceType, ModbusRegister* target,
                                 std::string* reason);
  void IndexRegister(size_t index);
  void ThrowIfNotLoaded() const;
  // Requires the map lock: publishes the map as it is now.
  void PublishSnapshot();
  static void PublishFirmwareCeilings(const std::vector<std::shared_ptr<ModbusRegister>>* registers);
  void LoadStringLocked(const std::string& json);
  const ModbusRegister* FindCoveringRegister(uint32_t address) const;
  const ModbusRegister* ResolveScope(const std::string& scope, const std::string& lookupLog, int* deviceType,
                                     bool normalise);

  MapLock mapLock;
  std::string loadedFileName;
  int loadStatus;
  std::vector<std::shared_ptr<ModbusRegister>> registers;
  // The snapshot, the pending-load flag and the ready flag live in static
  // storage that outlives the map (Published() in the source), so that names
  // resolve without holding a reference to the map.
  std::map<uint32_t, size_t> addressIndex;
  std::map<std::string, NameEntry> nameIndex;
  std::string defaultFileName;
  std::string loadingFileName;    // file being loaded, for log texts
  mutable FailedLoad failedLoad;  // guarded by the map lock
  std::thread worker;
};

#endif
