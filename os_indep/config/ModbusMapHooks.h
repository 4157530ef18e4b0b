#ifndef ZEL_OS_INDEP_CONFIG_MODBUSMAPHOOKS_H
#define ZEL_OS_INDEP_CONFIG_MODBUSMAPHOOKS_H

#include <functional>
#include <mutex>
#include <string>

// The narrow doors through which the configuration store and the debug log
// reach the register map without depending on it at link time. The register
// map installs them (ModbusInterpreter, once, e.g. from a static initialiser
// of its own file or from GetInterpreter); until then they are empty and the
// callers degrade as documented per hook.
//
// Contract of each hook (all may be called from any thread, never with the
// logger's entry lock or the store lock held):
//  - ReloadRegisterMap(file): load the register map from `file` now (option
//    LOAD_NOW) and throw its error code if the load failed. Used by writes of
//    ZEL_CONSTANTS_FILE and ZEL_MODBUS_MAP_CONSTANTS_FILE. Empty: those writes
//    report 1267.
//  - RegisterMapFileName(): make sure a map is loaded (LOAD_IF_NEEDED, "any")
//    and return the name of the file it was loaded from. Used by reads of
//    ZEL_MODBUS_MAP_CONSTANTS_FILE. Empty: that read reports 1267.
//  - LookupRegister(address, name, dataType): the register covering
//    `address` in the map loaded with "any": fill its name and data type and
//    return true; return false when no register covers it (1250); throw any
//    other error code. Used by the packet dumps of the debug log. Empty: frames
//    are dumped in hex without names.
class ModbusMapHooks {
 public:
  using ReloadFunction = std::function<void(const std::string& file)>;
  using FileNameFunction = std::function<std::string()>;
  using LookupFunction = std::function<bool(int address, std::string& name, int& dataType)>;

  static void SetReloadRegisterMap(ReloadFunction function) {
    std::lock_guard<std::mutex> lock(Mutex());
    Reload() = std::move(function);
  }
  static void SetRegisterMapFileName(FileNameFunction function) {
    std::lock_guard<std::mutex> lock(Mutex());
    FileName() = std::move(function);
  }
  static void SetLookupRegister(LookupFunction function) {
    std::lock_guard<std::mutex> lock(Mutex());
    Lookup() = std::move(function);
  }

  // Copies of the current hooks (empty function when not installed).
  static ReloadFunction GetReloadRegisterMap() {
    std::lock_guard<std::mutex> lock(Mutex());
    return Reload();
  }
  static FileNameFunction GetRegisterMapFileName() {
    std::lock_guard<std::mutex> lock(Mutex());
    return FileName();
  }
  static LookupFunction GetLookupRegister() {
    std::lock_guard<std::mutex> lock(Mutex());
    return Lookup();
  }

 private:
  // Function-local statics, never destroyed: hooks may be asked for by other
  // static destructors at process exit.
  static std::mutex& Mutex() {
    static std::mutex* mutex = new std::mutex();
    return *mutex;
  }
  static ReloadFunction& Reload() {
    static ReloadFunction* function = new ReloadFunction();
    return *function;
  }
  static FileNameFunction& FileName() {
    static FileNameFunction* function = new FileNameFunction();
    return *function;
  }
  static LookupFunction& Lookup() {
    static LookupFunction* function = new LookupFunction();
    return *function;
  }
};

#endif
