#include "os_indep/command/CommandMapHooks.h"

#include <atomic>
#include <boost/container/small_vector.hpp>
#include <mutex>
#include <vector>

#include "os_indep/command/UserIntent.h"
#include "os_indep/config/ModbusInterpreter.h"
#include "os_indep/transport/Connection.h"

namespace {

// Every command asks these hooks, tests replace them now and then: a hook
// is published through an atomic pointer and read without a lock. A replaced
// hook is kept (a command may still be calling it); they are few, set by
// tests only. Never destroyed: commands may still run while statics are torn
// down.
template <class Hook>
class PublishedHook {
 public:
  void Set(Hook hook) {
    std::lock_guard<std::mutex> lock(setMutex);
    kept.push_back(new Hook(std::move(hook)));
    current.store(kept.back(), std::memory_order_release);
  }
  // Null or an empty function when none is set.
  const Hook* Get() const { return current.load(std::memory_order_acquire); }

 private:
  std::mutex setMutex;
  std::vector<const Hook*> kept;
  std::atomic<const Hook*> current{nullptr};
};

PublishedHook<CommandMapHooks::OldFirmwareCheck>& FirmwareCheck() {
  static auto* check = new PublishedHook<CommandMapHooks::OldFirmwareCheck>();
  return *check;
}
PublishedHook<CommandMapHooks::BufferRegisterQuery>& BufferQuery() {
  static auto* query = new PublishedHook<CommandMapHooks::BufferRegisterQuery>();
  return *query;
}

}  // namespace

void CommandMapHooks::SetOldFirmwareCheck(OldFirmwareCheck check) {
  FirmwareCheck().Set(std::move(check));
}

void CommandMapHooks::SetBufferRegisterQuery(BufferRegisterQuery query) {
  BufferQuery().Set(std::move(query));
}

void CommandMapHooks::ThrowIfOldFirmware(UserIntent* intent) {
  const OldFirmwareCheck* check = FirmwareCheck().Get();
  if (check != nullptr && *check) {
    (*check)(intent);
    return;
  }
  const boost::shared_ptr<Connection>& connection = intent->TargetConnection();
  if (!connection) {
    return;
  }
  const DevAttributes& attributes = connection->GetDevAttributes();
  // With the map loaded, usually no register asks this device for newer
  // firmware than it has: then no frame needs looking up (and the map, which
  // needs no load, need not be asked).
  const ModbusInterpreter::FirmwareCeilings* ceilings = ModbusInterpreter::PublishedFirmwareCeilings();
  if (ceilings != nullptr && !ceilings->AnyAbove(attributes.GetDeviceType(), attributes.GetFirmwareVersion())) {
    return;
  }
  boost::container::small_vector<int, 16> addresses;
  for (int frame = 0; frame < intent->GetNumFrames(); ++frame) {
    addresses.push_back(intent->GetAddress(frame));
  }
  ModbusInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, ModbusInterpreter::ANY_MODBUS_FILE)
      ->ThrowIfOldFirmware(attributes.GetDeviceType(), attributes.GetFirmwareVersion(),
                           connection->GetUserHandle(), addresses.data(), static_cast<int>(addresses.size()));
}

bool CommandMapHooks::IsBufferRegister(int address) {
  const BufferRegisterQuery* query = BufferQuery().Get();
  if (query != nullptr && *query) {
    return (*query)(address);
  }
  // A loaded map answers without a reference to it.
  bool isBuffer = true;
  if (ModbusInterpreter::PublishedIsBuffer(address, &isBuffer)) {
    return isBuffer;
  }
  return ModbusInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, ModbusInterpreter::ANY_MODBUS_FILE)
      ->GetIsBuffer(address);
}
