/*
 * Presents a sequence of single-direction Modbus packets as one ModbusOperation, so callers built
 * around feedback packets can drive devices that take none. It owns the per-frame operations and
 * answers every query by delegating to them.
 */
#ifndef ZEL_OS_INDEP_COMMAND_SIMULATEDFEEDBACK_H
#define ZEL_OS_INDEP_COMMAND_SIMULATEDFEEDBACK_H

#include <boost/shared_ptr.hpp>
#include <memory>
#include <vector>

#include "os_indep/command/SingleDirectionModbusOperation.h"

class TransactionIDGenerator;
class UserIntent;

// The frames of an intent sent one by one as plain Modbus packets, for
// devices that take no feedback packets.
class SimulatedFeedback : public ModbusOperation {
 public:
  SimulatedFeedback(TransactionIDGenerator& generator, const UserIntent* intent);

  void GetCommandBytes(unsigned char* out) override;
  void GetResponseBytes(unsigned char* out) override;
  int GetNumExpectedResponseDataBytes() const override;
  void Execute(CuratedConnection* connection, int timeoutMs, bool retryOnTransactionIDMismatch, Buffer* userBuffer,
               int* errorAddress) override;
  int GetNumFrames() const override { return static_cast<int>(operations.size()); }
  // Subtracts 6 once from the sum over all packets: two 12-byte read commands report 24 - 6 = 18.
  int GetExpectedReportedResponseLength() const override { return GetNumExpectedResponseBytes() - 6; }
  int GetReportedCommandLength() const override { return GetNumCommandBytes() - 6; }
  int GetNumExpectedResponseBytes() const override;
  int GetNumCommandBytes() const override;
  int GetNumResponseBytes() const override;
  bool HasResponse() const override;

 private:
  // Owned operations in frame order; their write payloads still point into the intent's frames,
  // which must outlive this object.
  std::vector<std::unique_ptr<SingleDirectionModbusOperation>> operations;
};

#endif
