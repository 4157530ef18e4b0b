#include "os_indep/command/FeedbackModbusOperation.h"

#include <cstring>
#include <new>

#include "include/ZelmarkDaq.h"
#include "os_indep/command/Buffer.h"
#include "os_indep/command/OperationTypes.h"
#include "os_indep/command/UserIntent.h"
#include "os_indep/log/Logger.h"
#include "os_indep/transport/CuratedConnection.h"

namespace {

constexpr int kMaxFrameRegisters = 255;
// Stale responses left over from commands that timed out are read past; a
// peer that keeps sending them is given up on after this many.
constexpr int kMaxStaleResponses = 16;

}  // namespace

FeedbackModbusOperation::FeedbackModbusOperation(int transactionID, int protocolID, const UserIntent* intent)
    : FeedbackModbusOperation(transactionID, protocolID, intent, 0, intent->GetNumFrames() - 1) {}

FeedbackModbusOperation::FeedbackModbusOperation(int transactionID, int protocolID, const UserIntent* intent,
                                                 int firstFrame, int lastFrame)
    : transactionID(transactionID),
      protocolID(protocolID),
      unitID(intent->GetUnitID()),
      handle(intent->GetLogHandle()) {
  ThrowIfInvalidTransactionID(transactionID);
  if (protocolID < 0 || protocolID > 1) {
    throw static_cast<int>(ZELE_INVALID_PROTOCOL_ID);
  }
  int numFrames = lastFrame - firstFrame + 1;
  // Every frame has its 4 header bytes; writes add their data as they come.
  size_t commandBytes = ZEL_MODBUS_HEADER_BYTES + 4 * static_cast<size_t>(numFrames > 0 ? numFrames : 0);
  try {
    command.resize(commandBytes, boost::container::default_init);
  } catch (const std::bad_alloc&) {
    throw static_cast<int>(ZELE_OUT_OF_MEMORY);
  }
  expectedResponseDataBytes = 0;
  // The range is checked once, not per frame: a range that starts before
  // the intent's frames or reaches past them fails with GetFrame's 1268 at
  // the frame where GetFrame would fail, after the frames before it.
  if (firstFrame < 0 && firstFrame <= lastFrame) {
    throw static_cast<int>(ZELE_INVALID_INDEX);
  }
  int numStored = intent->GetNumStoredFrames();
  int lastStored = lastFrame < numStored ? lastFrame : numStored - 1;
  // Byte stores may alias anything: the loop keeps what it needs in locals
  // so that no store makes it load the intent or this object again.
  Frame* const* stored = intent->GetStoredFrames();
  unsigned char* out = command.data() + ZEL_MODBUS_HEADER_BYTES;
  int responseDataBytes = 0;
  bool missingBytes = false;
  for (int i = firstFrame; i <= lastStored; ++i) {
    const Frame& frame = *stored[i];
    int direction = frame.GetDirection();
    int numRegisters = frame.GetNumRegisters();
    int address = frame.GetAddress();
    if (!ValidDirection(direction)) {
      ThrowIfInvalidDirection(direction);
    }
    if (numRegisters > kMaxFrameRegisters || numRegisters < 0) {
      throw static_cast<int>(ZELE_INVALID_NUM_VALUES);
    }
    int numBytes = 2 * numRegisters;
    if (direction == ZEL_WRITE && numBytes > 0) {
      size_t at = static_cast<size_t>(out - command.data());
      try {
        command.resize(command.size() + static_cast<size_t>(numBytes), boost::container::default_init);
      } catch (const std::bad_alloc&) {
        throw static_cast<int>(ZELE_OUT_OF_MEMORY);
      }
      out = command.data() + at;
      if (frame.HasBytes()) {
        memcpy(out + 4, frame.GetBytesValuesPointer(), static_cast<size_t>(numBytes));
      } else {
        // Refused when the command is asked for, as a frame without bytes
        // always was; the place is kept zeroed meanwhile.
        memset(out + 4, 0, static_cast<size_t>(numBytes));
        missingBytes = true;
      }
    } else if (direction == ZEL_READ) {
      responseDataBytes += numBytes;
    }
    out[0] = static_cast<unsigned char>(direction);
    out[1] = static_cast<unsigned char>((address >> 8) & 0xFF);
    out[2] = static_cast<unsigned char>(address & 0xFF);
    out[3] = static_cast<unsigned char>(numRegisters);
    out += 4 + (direction == ZEL_WRITE ? numBytes : 0);
  }
  expectedResponseDataBytes = responseDataBytes;
  writeWithoutBytes = missingBytes;
  if (lastFrame > lastStored) {
    throw static_cast<int>(ZELE_INVALID_INDEX);
  }
  frameCount = numFrames > 0 ? numFrames : 0;
  numCommandBytes = static_cast<int>(command.size());
  WriteHeader(command.data(), transactionID, protocolID, numCommandBytes - 6, unitID, ZEL_FEEDBACK_FUNCTION);
}

void FeedbackModbusOperation::GetCommandBytes(unsigned char* out) {
  ThrowIfWriteWithoutBytes();
  memcpy(out, command.data(), command.size());
}

void FeedbackModbusOperation::ThrowIfWriteWithoutBytes() const {
  if (writeWithoutBytes) {
    Frame(0, nullptr, 0, ZEL_WRITE).GetBytesValuesPointer();
  }
}

void FeedbackModbusOperation::GetResponseBytes(unsigned char* out) {
  for (int i = 0; i < GetNumResponseBytes(); ++i) {
    out[i] = responseBytes[static_cast<size_t>(i)];
  }
}

void FeedbackModbusOperation::Parse(const unsigned char* response, Buffer* userBuffer) const {
  if (response[7] & 0x80) {
    throw static_cast<int>(ZELE_ERROR_BIT_SET);
  }
  if (ReadBigEndian16(response) != transactionID) {
    throw static_cast<int>(ZELE_TRANSACTION_ID_ERR);
  }
  if (ReadBigEndian16(response + 2) != protocolID) {
    throw static_cast<int>(ZELE_PROTOCOL_ID_ERR);
  }
  if (ReadBigEndian16(response + 4) != GetExpectedReportedResponseLength()) {
    throw static_cast<int>(ZELE_LENGTH_ERR);
  }
  if (response[6] != (unitID & 0xFF)) {
    throw static_cast<int>(ZELE_UNIT_ID_ERR);
  }
  if (response[7] != ZEL_FEEDBACK_FUNCTION) {
    throw static_cast<int>(ZELE_FUNCTION_ERR);
  }
  if (expectedResponseDataBytes > 0) {
    userBuffer->Write(response + ZEL_MODBUS_HEADER_BYTES, expectedResponseDataBytes);
  }
}

void FeedbackModbusOperation::Execute(CuratedConnection* connection, int timeoutMs, bool retry, Buffer* userBuffer,
                                      int* errorAddress) {
  int expected = GetNumExpectedResponseBytes();
  // A write-only command is answered by the bare header; read one byte more
  // so that a 9-byte exception response is seen whole.
  bool writeOnly = expected == ZEL_MODBUS_HEADER_BYTES;
  int readSize = writeOnly ? expected + 1 : expected;
  if (connection->GetConnection()->GetDevAttributes().GetPacketMaxNumBytes() < readSize) {
    throw static_cast<int>(ZELE_PACKET_SIZE_TOO_LARGE);
  }

  // The command was laid out when the operation was made: it goes out from
  // there.
  ThrowIfWriteWithoutBytes();
  connection->WriteBytes(command.data(), numCommandBytes, timeoutMs);

  responseBytes.assign(static_cast<size_t>(readSize), 0);
  bool recovering = false;
  int staleResponses = 0;
  for (;;) {
    int numRead = 0;
    int error = 0;
    // The bare header that answers a write is shorter than what was asked
    // for: it comes back as a code, so that a successful write throws nothing.
    try {
      error = connection->ReadReply(responseBytes.data(), readSize, &numRead, timeoutMs);
    } catch (int code) {
      error = code;
    }
    if (writeOnly && error == ZELE_INCORRECT_NUM_RESPONSE_BYTES && numRead == ZEL_MODBUS_HEADER_BYTES) {
      error = 0;
    }
    if (error == 0) {
      try {
        Parse(responseBytes.data(), userBuffer);
        responseByteCount = writeOnly ? ZEL_MODBUS_HEADER_BYTES : expected;
        hasResponse = true;
        return;
      } catch (int code) {
        if (code == ZELE_TRANSACTION_ID_ERR) {
          Logger::GetLogger()->Log(ZEL_ERROR, "ZELE_TRANSACTION_ID_ERR detected, retrying read", handle);
          if (retry && staleResponses < kMaxStaleResponses) {
            ++staleResponses;
            recovering = true;
            continue;
          }
          recovering = true;
        }
        error = code;
      }
    }

    if (recovering) {
      Logger::GetLogger()->Logf(ZEL_ERROR, handle,
                                "Throwing previous ZELE_TRANSACTION_ID_ERR error from failed recovery attempt. "
                                "Transient error: %d",
                                error);
      throw static_cast<int>(ZELE_TRANSACTION_ID_ERR);
    }
    // Exactly the 9 bytes of an exception response, function bit 7 set.
    if (numRead == 9 && (error == ZELE_INCORRECT_NUM_RESPONSE_BYTES || error == ZELE_ERROR_BIT_SET) &&
        (responseBytes[7] & 0x80)) {
      HandleModbusError(connection, responseBytes[8], errorAddress, transactionID, unitID, true);
    }
    throw error;
  }
}
