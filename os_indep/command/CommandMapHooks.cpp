#include "os_indep/command/CommandMapHooks.h"

#include <mutex>
#include <vector>

#include "os_indep/command/UserIntent.h"
#include "os_indep/config/ModbusInterpreter.h"
#include "os_indep/transport/Connection.h"

namespace {

// Never destroyed: commands may still run while statics are torn down.
std::mutex& HookMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}
CommandMapHooks::OldFirmwareCheck& FirmwareCheck() {
  static auto* check = new CommandMapHooks::OldFirmwareCheck();
  return *check;
}
CommandMapHooks::BufferRegisterQuery& BufferQuery() {
  static auto* query = new CommandMapHooks::BufferRegisterQuery();
  return *query;
}

}  // namespace

void CommandMapHooks::SetOldFirmwareCheck(OldFirmwareCheck check) {
  std::lock_guard<std::mutex> lock(HookMutex());
  FirmwareCheck() = std::move(check);
}

void CommandMapHooks::SetBufferRegisterQuery(BufferRegisterQuery query) {
  std::lock_guard<std::mutex> lock(HookMutex());
  BufferQuery() = std::move(query);
}

void CommandMapHooks::ThrowIfOldFirmware(UserIntent* intent) {
  OldFirmwareCheck check;
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    check = FirmwareCheck();
  }
  if (check) {
    check(intent);
    return;
  }
  boost::shared_ptr<Connection> connection = intent->GetConnection();
  if (!connection) {
    return;
  }
  std::vector<int> addresses;
  for (int frame = 0; frame < intent->GetNumFrames(); ++frame) {
    addresses.push_back(intent->GetAddress(frame));
  }
  const DevAttributes& attributes = connection->GetDevAttributes();
  ModbusInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, ModbusInterpreter::ANY_MODBUS_FILE)
      ->ThrowIfOldFirmware(attributes.GetDeviceType(), attributes.GetFirmwareVersion(),
                           connection->GetUserHandle(), addresses);
}

bool CommandMapHooks::IsBufferRegister(int address) {
  BufferRegisterQuery query;
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    query = BufferQuery();
  }
  if (query) {
    return query(address);
  }
  return ModbusInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, ModbusInterpreter::ANY_MODBUS_FILE)
      ->GetIsBuffer(address);
}
