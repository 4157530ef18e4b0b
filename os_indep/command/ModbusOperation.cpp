/*
 * Static helpers shared by Modbus operations: id and direction checks, header encoding and the
 * handling of exception responses. HandleModbusError throws 1200 plus the exception code directly,
 * except for exception codes 2 and 3 on the device types SupportsExtendedErrors lists. In those
 * cases it sends one more request over the same connection for the device's error-information
 * block. ThrowExtendedError then logs that block, checks that it describes the failed transaction
 * and throws the code it names.
 */
#include "os_indep/command/ModbusOperation.h"

#include <sstream>

#include "include/ZelmarkDaq.h"
#include "os_indep/command/OperationTypes.h"
#include "os_indep/config/ErrorInterpreter.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/log/Logger.h"
#include "os_indep/transport/CuratedConnection.h"

namespace {

// CalculateErrorRetrievalOffset adds 4 per step of the code byte's high nibble, so code byte 0x23
// reads the four registers from 55008 to 55011.
constexpr int kErrorInfoBaseAddress = 55000;
constexpr int kErrorInfoNumRegisters = 4;

}  // namespace

void ModbusOperation::ThrowIfInvalidTransactionID(long transactionID) {
  if (!ValidTransactionID(transactionID)) {
    throw static_cast<int>(ZELE_INVALID_TRANSACTION_ID);
  }
}

void ModbusOperation::ThrowIfInvalidDirection(int direction) {
  if (!ValidDirection(direction)) {
    throw static_cast<int>(ZELE_INVALID_DIRECTION);
  }
}

void ModbusOperation::ThrowModbusError(int exceptionCode) {
  throw static_cast<int>(ZELE_MODBUS_EXCEPTION_BASE + exceptionCode);
}

bool ModbusOperation::SupportsExtendedErrors(int deviceType) {
  switch (deviceType) {
    case ZEL_dtPIPIT:
    case ZEL_dtWREN:
    case ZEL_dtHERON:
    case ZEL_dtOSPREY:
    case ZEL_dtLARK:
      return true;
    default:
      return false;
  }
}

// Each 16-bit field is written high byte first. The length counts the bytes after the length field
// (unit id, function, payload), which is 6 for the 12-byte retrieval command.
void ModbusOperation::WriteHeader(unsigned char* out, int transactionID, int protocolID, int length, int unitID,
                                  int function) {
  out[0] = static_cast<unsigned char>((transactionID >> 8) & 0xFF);
  out[1] = static_cast<unsigned char>(transactionID & 0xFF);
  out[2] = static_cast<unsigned char>((protocolID >> 8) & 0xFF);
  out[3] = static_cast<unsigned char>(protocolID & 0xFF);
  out[4] = static_cast<unsigned char>((length >> 8) & 0xFF);
  out[5] = static_cast<unsigned char>(length & 0xFF);
  out[6] = static_cast<unsigned char>(unitID & 0xFF);
  out[7] = static_cast<unsigned char>(function & 0xFF);
}

void ModbusOperation::HandleModbusError(CuratedConnection* curated, int codeByte, int* errorAddress,
                                        int failedTransactionID, int unitID, bool feedback) {
  // The low nibble is the standard Modbus exception code. Only 2 (illegal data address) and 3
  // (illegal data value) are looked up further; every other code is thrown as 1200 plus the code.
  int exceptionCode = codeByte & 0x0F;
  Connection* connection = curated->GetConnection();
  int deviceType = connection->GetDevAttributes().GetDeviceType();
  if ((exceptionCode != 2 && exceptionCode != 3) || !SupportsExtendedErrors(deviceType)) {
    ThrowModbusError(exceptionCode);
  }

  // The device keeps the details of its last errors in small register
  // blocks; the code byte's high nibble says which block.
  int address = kErrorInfoBaseAddress + CalculateErrorRetrievalOffset(codeByte);
  int retrievalID =
      LibraryConfigurations::GetInstance()->GenerateTransactionID(ZEL_TRANSACTION_ID_ERROR_RETRIEVAL);
  unsigned char command[12];
  // Only the low byte of the generated id is placed in the header, so the retrieval's transaction
  // id is always below 256.
  WriteHeader(command, retrievalID & 0xFF, 0, 6, unitID,
              feedback ? ZEL_FEEDBACK_FUNCTION : ZEL_READ_HOLDING_FUNCTION);
  // The feedback form carries a direction byte and then the address and a one-byte register count.
  // The read-holding form carries the address and a 16-bit register count.
  if (feedback) {
    command[8] = ZEL_READ;
    command[9] = static_cast<unsigned char>((address >> 8) & 0xFF);
    command[10] = static_cast<unsigned char>(address & 0xFF);
    command[11] = kErrorInfoNumRegisters;
  } else {
    command[8] = static_cast<unsigned char>((address >> 8) & 0xFF);
    command[9] = static_cast<unsigned char>(address & 0xFF);
    command[10] = 0;
    command[11] = kErrorInfoNumRegisters;
  }
  int timeoutMs = LibraryConfigurations::GetInstance()->GetSendReceiveTimeout(connection->GetConnectionType());
  // A feedback response has its data right after the 8-byte header. A read-holding response has a
  // byte-count byte first. That gives 16 or 17 bytes to read, which is why the response array
  // holds 17.
  int dataOffset = feedback ? 8 : 9;
  int responseSize = dataOffset + 2 * kErrorInfoNumRegisters;
  unsigned char response[17] = {0};
  int numRead = 0;
  curated->WriteBytes(command, static_cast<int>(sizeof(command)), timeoutMs);
  curated->ReadBytes(response, responseSize, &numRead, timeoutMs);
  // A function byte with its high bit set means the device refused the retrieval itself.
  if (response[7] & 0x80) {
    throw static_cast<int>(ZELE_ERROR_BIT_SET);
  }
  ThrowExtendedError(response + dataOffset, exceptionCode, failedTransactionID, errorAddress, feedback,
                     connection->GetUserHandle());
}

void ModbusOperation::ThrowExtendedError(const unsigned char* registers, int expectedModbusError,
                                         int failedTransactionID, int* errorAddress, bool feedback, int handle) {
  int deviceErrorCode = ReadBigEndian16(registers);
  int modbusError = ReadBigEndian16(registers + 2);
  int failingAddress = ReadBigEndian16(registers + 4);
  int errorTransactionID = ReadBigEndian16(registers + 6);
  std::ostringstream text;
  text << (feedback ? "Feedback" : "SingleDirection")
       << " auto error retrieval: device error code = " << deviceErrorCode
       << ", error address = " << failingAddress << ", Modbus error = " << modbusError
       << ", error transaction id = " << errorTransactionID << ". Expected Modbus error of " << expectedModbusError
       << " and expected transaction id of " << failedTransactionID;
  Logger::GetLogger()->Log(ZEL_INFO, text.str(), handle);

  // Only the low 16 bits of the failed id are compared, because the register holds 16 bits.
  if (errorTransactionID != (failedTransactionID & 0xFFFF) || modbusError != expectedModbusError) {
    throw static_cast<int>(ZELE_EXTENDED_ERROR_MISMATCH);
  }
  if (errorAddress != nullptr) {
    *errorAddress = failingAddress;
  }
  // Only codes 2 and 3 arrive here. For 3, the device's own error code is thrown, or 1203 when the
  // block names none. For 2, the failing address is recorded with the error interpreter and the
  // illegal-address code is thrown.
  if (expectedModbusError != 2) {
    // A block that names no device error must not turn a failure into success.
    if (deviceErrorCode == 0) {
      ThrowModbusError(expectedModbusError);
    }
    throw deviceErrorCode;
  }
  ErrorInterpreter::GetInterpreter(ErrorInterpreter::LOAD_IF_NEEDED, ErrorInterpreter::ANY_ERROR_FILE)
      ->SetInvalidAddress(failingAddress);
  throw static_cast<int>(ZELE_MODBUS_ILLEGAL_ADDRESS);
}
