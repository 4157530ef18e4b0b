#ifndef ZEL_OS_INDEP_COMMAND_FEEDBACKMODBUSOPERATION_H
#define ZEL_OS_INDEP_COMMAND_FEEDBACKMODBUSOPERATION_H

#include <boost/container/small_vector.hpp>

#include "os_indep/command/Frame.h"
#include "os_indep/command/ModbusOperation.h"

class UserIntent;

// One feedback packet (function 76): after the header, per frame direction
// (1), address (2), register count (1) and, for writes, the data. The
// response carries the read frames' data in frame order.
class FeedbackModbusOperation final : public ModbusOperation {
 public:
  // Takes the intent's frames into the command's bytes at once: sending, or
  // sending again, is then one copy. A write frame without bytes is refused
  // (1221) when the command bytes are asked for, as before.
  // 1257 for a bad transaction id, 1256 for a protocol id above 1, 1252 for
  // a bad direction, 1291 for a frame whose register count does not fit its
  // one-byte field.
  FeedbackModbusOperation(int transactionID, int protocolID, const UserIntent* intent);
  // Only the intent's frames first..last.
  FeedbackModbusOperation(int transactionID, int protocolID, const UserIntent* intent, int firstFrame,
                          int lastFrame);

  void GetCommandBytes(unsigned char* out) override;
  void GetResponseBytes(unsigned char* out) override;
  int GetNumExpectedResponseDataBytes() const override { return expectedResponseDataBytes; }
  void Execute(CuratedConnection* connection, int timeoutMs, bool retryOnTransactionIDMismatch, Buffer* userBuffer,
               int* errorAddress) override;
  int GetNumFrames() const override { return frameCount; }
  int GetExpectedReportedResponseLength() const override { return GetNumExpectedResponseBytes() - 6; }
  int GetReportedCommandLength() const override { return numCommandBytes - 6; }
  int GetNumExpectedResponseBytes() const override { return 8 + expectedResponseDataBytes; }
  int GetNumCommandBytes() const override { return numCommandBytes; }
  int GetNumResponseBytes() const override { return responseByteCount < 0 ? 0 : responseByteCount; }
  bool HasResponse() const override { return hasResponse; }

  int GetTransactionID() const { return transactionID; }

 private:
  // Checks a whole response and hands the read data to userBuffer.
  void Parse(const unsigned char* response, Buffer* userBuffer) const;

  int transactionID;
  int protocolID;
  int unitID;
  int handle;
  // Room inside the operation for a typical command: no heap per command.
  static constexpr int kInlinePacketBytes = 128;
  // A write frame without bytes: the command is refused as such a frame
  // refuses to give its bytes (1221).
  void ThrowIfWriteWithoutBytes() const;

  // The whole command: the 8-byte header, then per frame direction,
  // address, register count and a write's data.
  boost::container::small_vector<unsigned char, kInlinePacketBytes> command;
  int frameCount = 0;
  bool writeWithoutBytes = false;
  int numCommandBytes;
  int expectedResponseDataBytes;
  boost::container::small_vector<unsigned char, kInlinePacketBytes> responseBytes;
  int responseByteCount = -1;
  bool hasResponse = false;
};

#endif
