#pragma once

#include <cstdint>
#include <vector>

namespace zelsim {

// Misbehaviour a simulated device shows on purpose. Every count reads the same way:
// 0 = off, -1 = every command from now on, n > 0 = the next n commands (then off).
struct FaultPlan {
  // Answer every command this late (the device keeps serving other sockets afterwards).
  int delayMs = 0;
  int delayedCommands = 0;

  // Take commands in but never answer them.
  int silentCommands = 0;

  // TCP only: close each connection after it has been answered this many commands (0 = never).
  int closeAfterCommands = 0;

  // Send an answer carrying the previous transaction id (the id of the command minus one) just
  // before the right answer.
  int staleTransactionIdCommands = 0;

  // Cut answers to this many bytes (a datagram or TCP segment that ends early).
  int truncateToBytes = 0;
  int truncatedCommands = 0;

  // Append this many junk bytes (0xEE) to answers, as a device that sends trailing garbage.
  int extraBytes = 0;
  int extraByteCommands = 0;

  // Any frame or plain request touching [firstAddress, lastAddress] is answered with an exception
  // response carrying modbusCode; the error-information block records deviceErrorCode.
  struct ExceptionRule {
    uint16_t firstAddress = 0;
    uint16_t lastAddress = 0;
    uint8_t modbusCode = 4;
    uint16_t deviceErrorCode = 2709;
    int commands = -1;
  };
  std::vector<ExceptionRule> exceptionRules;
};

}  // namespace zelsim
