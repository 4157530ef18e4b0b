#ifndef ZEL_OS_INDEP_CONFIG_REGISTERMAPSNAPSHOT_H
#define ZEL_OS_INDEP_CONFIG_REGISTERMAPSNAPSHOT_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "os_indep/config/ModbusRegister.h"
#include "os_indep/config/RegisterNameTable.h"

// One complete state of the register map, built after each load and never
// changed afterwards, so commands read it without the map lock: names
// (upper case, as the map keys them) to address and type in a hash table,
// and for every 16-bit address the register that covers it (the first in
// file order, as a scan would find), so the buffer and firmware questions of
// a command do not scan the register list.
class RegisterMapSnapshot {
 public:
  using Resolved = RegisterNameTable::Resolved;

  RegisterMapSnapshot(int loadStatus, std::vector<std::shared_ptr<ModbusRegister>> registers);
  RegisterMapSnapshot(const RegisterMapSnapshot&) = delete;
  RegisterMapSnapshot& operator=(const RegisterMapSnapshot&) = delete;

  void AddName(const std::string& key, Resolved resolved) { names.Insert(key, resolved); }

  int GetLoadStatus() const { return loadStatus; }
  // The name as a lookup key (upper case, then trimmed as the map trims),
  // written into buffer of bufferSize bytes; false when it does not fit.
  static bool MakeKey(const char* name, char* buffer, size_t bufferSize, std::string_view* key) {
    return RegisterNameTable::MakeKey(name, buffer, bufferSize, key);
  }
  // Null when the key is not a name of the map.
  const Resolved* FindName(std::string_view key) const { return names.Find(key); }
  // A caller's name as it was given (any case, blanks and quotes around it);
  // null when the map does not know it or it is longer than the map allows.
  const Resolved* FindCallerName(const char* name) const noexcept { return names.FindName(name); }
  // Null when no register covers the address.
  const ModbusRegister* FindCoveringRegister(int address) const;

 private:
  static constexpr uint32_t kIndexedAddresses = 65536;

  int loadStatus;
  std::vector<std::shared_ptr<ModbusRegister>> registers;
  RegisterNameTable names;
  std::vector<int32_t> coveringIndex;  // register index + 1 per address, 0 for none
};

#endif
