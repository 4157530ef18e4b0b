#ifndef ZEL_OS_INDEP_COMMAND_COMMANDMAPHOOKS_H
#define ZEL_OS_INDEP_COMMAND_COMMANDMAPHOOKS_H

#include <functional>

class UserIntent;

// What the command path asks of the register map. Both questions go to the
// register map unless a test installs its own answer.
class CommandMapHooks {
 public:
  using OldFirmwareCheck = std::function<void(UserIntent* intent)>;
  using BufferRegisterQuery = std::function<bool(int address)>;

  static void SetOldFirmwareCheck(OldFirmwareCheck check);
  static void SetBufferRegisterQuery(BufferRegisterQuery query);

  // Throws 1307 when a frame's register needs newer firmware than the device has.
  static void ThrowIfOldFirmware(UserIntent* intent);
  // Whether every value of the register is read from its one address.
  static bool IsBufferRegister(int address);
};

#endif
