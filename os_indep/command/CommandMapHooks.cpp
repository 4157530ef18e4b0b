#include "os_indep/command/CommandMapHooks.h"

#include <mutex>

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
  }
}

bool CommandMapHooks::IsBufferRegister(int address) {
  BufferRegisterQuery query;
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    query = BufferQuery();
  }
  return query ? query(address) : false;
}
