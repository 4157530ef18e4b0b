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

  // Stream faults. Packet indices count the stream packets since the stream was enabled, from 0
  // (packet k carries transaction ID k modulo 65536); -1 = off. Each applies once per enable.
  enum class StreamHeaderFault { kProtocolId, kFunction, kLength, kStreamType };
  // Packet k is built (its transaction ID and samples are used up) but never sent.
  int64_t streamDropPacket = -1;
  // Sending pauses for streamDelayMs before packet k goes out (the samples wait in the device).
  int64_t streamDelayPacket = -1;
  int streamDelayMs = 0;
  // Packets k and k + 1 are sent in the opposite order.
  int64_t streamSwapPacket = -1;
  // Packet k carries a broken header: protocol ID 0, function 3, a length 2 too large, or the other
  // stream type (16 <-> 17).
  int64_t streamBadHeaderPacket = -1;
  StreamHeaderFault streamBadHeader = StreamHeaderFault::kProtocolId;
  // Packet k carries streamErrorStatus in its status field (a device error).
  int64_t streamErrorPacket = -1;
  uint16_t streamErrorStatus = 2942;
  // From packet k on nothing is sent; the stream stays enabled (STREAM_ENABLE reads 1).
  int64_t streamSilentFromPacket = -1;
  // Just before packet k would be sent the stream connection is reset (TCP only; USB: Unplug).
  int64_t streamResetAtPacket = -1;
  // Forced auto-recovery: the scans streamRecoveryAtScan .. + streamRecoverySkippedScans - 1 are
  // skipped as if the device buffer had overflowed (-1 = off; skipped count at least 1).
  int64_t streamRecoveryAtScan = -1;
  int64_t streamRecoverySkippedScans = 0;
  // Command-response: the next k reads of STREAM_DATA_CR (each frame counts; -1 every one) report
  // n + 1 valid samples for a frame of n, a count the frame cannot hold. The samples are taken as
  // usual.
  int streamCrBadCountFrames = 0;
};

}  // namespace zelsim
