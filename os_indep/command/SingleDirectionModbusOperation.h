#ifndef ZEL_OS_INDEP_COMMAND_SINGLEDIRECTIONMODBUSOPERATION_H
#define ZEL_OS_INDEP_COMMAND_SINGLEDIRECTIONMODBUSOPERATION_H

#include <vector>

#include "os_indep/command/ModbusOperation.h"

// One plain Modbus packet: read holding registers (function 3) or write
// multiple registers (function 16) of one block.
//   read command:   header, address (2), count (2)                   12 bytes
//   read response:  header, byte count (1), data                     9 + 2n
//   write command:  header, address (2), count (2), byte count, data 13 + 2n
//   write response: header, address (2), count (2)                  12 bytes
class SingleDirectionModbusOperation : public ModbusOperation {
 public:
  // writeBytes (2 x numRegisters bytes, borrowed) for a write, null for a read.
  SingleDirectionModbusOperation(int transactionID, int direction, int numRegisters, int address, int unitID,
                                 const unsigned char* writeBytes);

  void GetCommandBytes(unsigned char* out) override;
  void GetResponseBytes(unsigned char* out) override;
  int GetNumExpectedResponseDataBytes() const override { return direction == 0 ? 2 * numRegisters : 0; }
  void Execute(CuratedConnection* connection, int timeoutMs, bool retryOnTransactionIDMismatch, Buffer* userBuffer,
               int* errorAddress) override;
  int GetNumFrames() const override { return 1; }
  int GetExpectedReportedResponseLength() const override { return GetNumExpectedResponseBytes() - 6; }
  int GetReportedCommandLength() const override { return GetNumCommandBytes() - 6; }
  int GetNumExpectedResponseBytes() const override { return direction == 0 ? 9 + 2 * numRegisters : 12; }
  int GetNumCommandBytes() const override { return direction == 0 ? 12 : 13 + 2 * numRegisters; }
  int GetNumResponseBytes() const override { return responseByteCount < 0 ? 0 : responseByteCount; }
  bool HasResponse() const override { return responseByteCount >= 0; }

 private:
  void Parse(const unsigned char* response, Buffer* userBuffer) const;

  int transactionID;
  int direction;
  int numRegisters;
  int address;
  int unitID;
  const unsigned char* writeBytes;
  std::vector<unsigned char> responseBytes;
  int responseByteCount = -1;
};

#endif
