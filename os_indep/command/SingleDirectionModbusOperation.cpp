/*
 * Builds, sends and checks one Modbus read-holding or write-multiple packet. Execute builds the
 * command with GetCommandBytes, writes it, reads the fixed expected length into responseBytes and
 * hands that to Parse. Parse checks the header and function fields and, for a read, copies the
 * register data into the user buffer. responseByteCount is set only after a successful parse, and
 * HasResponse and GetResponseBytes report from it.
 */
#include "os_indep/command/SingleDirectionModbusOperation.h"

#include "include/ZelmarkDaq.h"
#include "os_indep/command/Buffer.h"
#include "os_indep/command/OperationTypes.h"
#include "os_indep/transport/CuratedConnection.h"

SingleDirectionModbusOperation::SingleDirectionModbusOperation(int transactionID, int direction, int numRegisters,
                                                               int address, int unitID,
                                                               const unsigned char* writeBytes)
    : transactionID(transactionID),
      direction(direction),
      numRegisters(numRegisters),
      address(address),
      unitID(unitID),
      writeBytes(writeBytes) {
  ThrowIfInvalidTransactionID(transactionID);
  ThrowIfInvalidDirection(direction);
  ThrowIfInvalidStartingRegister(address);
  // The write's byte count travels in one byte.
  if (numRegisters < 0 || (direction == ZEL_WRITE && 2 * numRegisters > 255) || numRegisters > 0xFFFF) {
    throw static_cast<int>(ZELE_INVALID_NUM_VALUES);
  }
  // A zero-register write may have no payload; any other write needs one.
  if (direction == ZEL_WRITE && writeBytes == nullptr && numRegisters > 0) {
    throw static_cast<int>(ZELE_NULL_POINTER);
  }
}

void SingleDirectionModbusOperation::GetCommandBytes(unsigned char* out) {
  bool read = direction == ZEL_READ;
  // Header fills bytes 0 to 7 (transaction id, protocol 0, length, unit id, function); the length
  // counts bytes after the first 6, e.g. 12 - 6 = 6 for a read.
  WriteHeader(out, transactionID, 0, GetReportedCommandLength(), unitID,
              read ? ZEL_READ_HOLDING_FUNCTION : ZEL_WRITE_MULTIPLE_FUNCTION);
  // Address and count go high byte first, and only their low 16 bits are sent.
  out[8] = static_cast<unsigned char>((address >> 8) & 0xFF);
  out[9] = static_cast<unsigned char>(address & 0xFF);
  out[10] = static_cast<unsigned char>((numRegisters >> 8) & 0xFF);
  out[11] = static_cast<unsigned char>(numRegisters & 0xFF);
  if (!read) {
    out[12] = static_cast<unsigned char>(2 * numRegisters);
    // Copies the payload as given, so writeBytes must already be in wire order.
    for (int k = 0; k < 2 * numRegisters; ++k) {
      out[13 + k] = writeBytes[k];
    }
  }
}

// Copies the stored response, or nothing until Execute has succeeded; out needs
// GetNumResponseBytes() bytes.
void SingleDirectionModbusOperation::GetResponseBytes(unsigned char* out) {
  for (int i = 0; i < GetNumResponseBytes(); ++i) {
    out[i] = responseBytes[static_cast<size_t>(i)];
  }
}

void SingleDirectionModbusOperation::Parse(const unsigned char* response, Buffer* userBuffer) const {
  // The exception bit is checked first, so an exception response is reported as such even though
  // its length and function fields differ.
  if (response[7] & 0x80) {
    throw static_cast<int>(ZELE_ERROR_BIT_SET);
  }
  // Checks run in header order; the first mismatch throws its own code, and userBuffer receives
  // nothing.
  if (ReadBigEndian16(response) != transactionID) {
    throw static_cast<int>(ZELE_TRANSACTION_ID_ERR);
  }
  if (ReadBigEndian16(response + 2) != 0) {
    throw static_cast<int>(ZELE_PROTOCOL_ID_ERR);
  }
  if (ReadBigEndian16(response + 4) != GetExpectedReportedResponseLength()) {
    throw static_cast<int>(ZELE_LENGTH_ERR);
  }
  // Unit id is compared only when UnitIdEchoed says the device echoes it, and then against its low
  // byte.
  if (UnitIdEchoed(unitID) && response[6] != (unitID & 0xFF)) {
    throw static_cast<int>(ZELE_UNIT_ID_ERR);
  }
  int function = direction == ZEL_READ ? ZEL_READ_HOLDING_FUNCTION : ZEL_WRITE_MULTIPLE_FUNCTION;
  if (response[7] != function) {
    throw static_cast<int>(ZELE_FUNCTION_ERR);
  }
  if (direction == ZEL_WRITE) {
    // A write response echoes address and count but carries no data, so nothing reaches
    // userBuffer.
    if (ReadBigEndian16(response + 8) != (address & 0xFFFF)) {
      throw static_cast<int>(ZELE_ADDRESS_ECHO_ERR);
    }
    if (ReadBigEndian16(response + 10) != numRegisters) {
      throw static_cast<int>(ZELE_NUM_REGISTERS_ECHO_ERR);
    }
    return;
  }
  // The byte count (offset 8) is part of the layout but not compared.
  if (numRegisters > 0) {
    // Register data starts at offset 9, after the byte-count byte, and stays big-endian as
    // received; e.g. 3 registers copy bytes 9 to 14.
    userBuffer->Write(response + 9, 2 * numRegisters);
  }
}

void SingleDirectionModbusOperation::Execute(CuratedConnection* connection, int timeoutMs, bool,
                                             Buffer* userBuffer, int* errorAddress) {
  int expected = GetNumExpectedResponseBytes();
  // Refuses before sending anything when the expected response exceeds the device's packet limit;
  // e.g. a 125-register read expects 9 + 250 = 259 bytes.
  if (connection->GetConnection()->GetDevAttributes().GetPacketMaxNumBytes() < expected) {
    throw static_cast<int>(ZELE_PACKET_SIZE_TOO_LARGE);
  }
  std::vector<unsigned char> command(static_cast<size_t>(GetNumCommandBytes()));
  GetCommandBytes(command.data());
  connection->WriteBytes(command.data(), GetNumCommandBytes(), timeoutMs);

  // Zero-filled before each attempt so a short read leaves no bytes from an earlier response.
  responseBytes.assign(static_cast<size_t>(expected), 0);
  int numRead = 0;
  try {
    connection->ReadBytes(responseBytes.data(), expected, &numRead, timeoutMs);
    Parse(responseBytes.data(), userBuffer);
    // Set only after Parse passes, so a first attempt that fails leaves HasResponse false.
    responseByteCount = expected;
  } catch (int code) {
    // Only a complete exception response (9 bytes, function bit 7 set) has a
    // code byte worth decoding; a merely short answer stays a short answer.
    bool exceptionResponse = (code == ZELE_ERROR_BIT_SET) || (code == ZELE_INCORRECT_NUM_RESPONSE_BYTES &&
                                                              numRead >= 9 && (responseBytes[7] & 0x80));
    if (exceptionResponse) {
      // The exception code byte at offset 8 and errorAddress are handed on; either way the caught
      // code is rethrown.
      HandleModbusError(connection, responseBytes[8], errorAddress, transactionID, unitID, false);
    }
    throw;
  }
}
