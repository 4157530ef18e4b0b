#ifndef ZEL_OS_INDEP_COMMAND_MODBUSOPERATION_H
#define ZEL_OS_INDEP_COMMAND_MODBUSOPERATION_H

#include <cstdint>

class Buffer;
class CuratedConnection;

// One execution of (part of) a user intent as Modbus packets over a
// connection. Every packet starts with the Modbus TCP header, big-endian:
// transaction id (2), protocol id (2), length of what follows (2), unit id
// (1), function (1).
class ModbusOperation {
 public:
  virtual void GetCommandBytes(unsigned char* out) = 0;
  virtual void GetResponseBytes(unsigned char* out) = 0;
  virtual int GetNumExpectedResponseDataBytes() const = 0;
  // Sends the command(s), checks the response(s) and appends the read
  // frames' data bytes to userBuffer. errorAddress receives the register a
  // device error names.
  virtual void Execute(CuratedConnection* connection, int timeoutMs, bool retryOnTransactionIDMismatch,
                       Buffer* userBuffer, int* errorAddress) = 0;
  virtual ~ModbusOperation() = default;
  virtual int GetNumFrames() const = 0;
  virtual int GetExpectedReportedResponseLength() const = 0;
  virtual int GetReportedCommandLength() const = 0;
  virtual int GetNumExpectedResponseBytes() const = 0;
  virtual int GetNumCommandBytes() const = 0;
  // Bytes GetResponseBytes gives: what was received, or 0 before that.
  virtual int GetNumResponseBytes() const = 0;
  virtual bool HasResponse() const = 0;

  static bool ValidTransactionID(long transactionID) { return transactionID >= 0 && transactionID < 0x10000; }
  static void ThrowIfInvalidTransactionID(long transactionID);
  static bool ValidDirection(int direction) { return direction == 0 || direction == 1; }
  static void ThrowIfInvalidDirection(int direction);
  static void ThrowIfInvalidStartingRegister(int) {}
  // Throws the code of Modbus exception k (1200 + k).
  [[noreturn]] static void ThrowModbusError(int exceptionCode);
  static bool UnitIdEchoed(int unitID) { return unitID == 3 || unitID == 6 || unitID == 9; }
  // Offset of the device's error-information block selected by the high
  // nibble of an exception code byte.
  static int CalculateErrorRetrievalOffset(int codeByte) { return 4 * ((codeByte >> 4) & 0x0F); }
  static bool SupportsExtendedErrors(int deviceType);

  // Writes the 8-byte header.
  static void WriteHeader(unsigned char* out, int transactionID, int protocolID, int length, int unitID,
                          int function);
  static int ReadBigEndian16(const unsigned char* bytes) { return (bytes[0] << 8) | bytes[1]; }

 protected:
  // An exception response arrived: turns its code byte into an error code,
  // asking devices that keep extended error information for the details.
  // Always throws.
  [[noreturn]] static void HandleModbusError(CuratedConnection* connection, int codeByte, int* errorAddress,
                                             int failedTransactionID, int unitID, bool feedback);
  // Decodes the four registers of an error-information block (device error
  // code, Modbus error, error address, error transaction id). Always throws.
  [[noreturn]] static void ThrowExtendedError(const unsigned char* registers, int expectedModbusError,
                                              int failedTransactionID, int* errorAddress, bool feedback,
                                              int handle);
};

#endif
