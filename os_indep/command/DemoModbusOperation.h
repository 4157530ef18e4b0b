/*
 * The constructor fixes the response data size as the sum of the read frames' bytes. Because there
 * is no packet header, that sum also serves as the expected total size and the reported length.
 */
#ifndef ZEL_OS_INDEP_COMMAND_DEMOMODBUSOPERATION_H
#define ZEL_OS_INDEP_COMMAND_DEMOMODBUSOPERATION_H

#include "os_indep/command/ModbusOperation.h"

class UserIntent;

// The demo device: every read gives zeros, writes vanish, nothing touches
// the connection.
class DemoModbusOperation : public ModbusOperation {
 public:
  explicit DemoModbusOperation(const UserIntent* intent);

  // There is no command: 1221.
  void GetCommandBytes(unsigned char* out) override;
  void GetResponseBytes(unsigned char* out) override;
  int GetNumExpectedResponseDataBytes() const override { return numReadBytes; }
  void Execute(CuratedConnection* connection, int timeoutMs, bool retryOnTransactionIDMismatch, Buffer* userBuffer,
               int* errorAddress) override;
  int GetNumFrames() const override { return numFrames; }
  // No 6 bytes are subtracted here, unlike the packet operations: reported and expected sizes both
  // equal the data bytes.
  int GetExpectedReportedResponseLength() const override { return GetNumExpectedResponseDataBytes(); }
  int GetReportedCommandLength() const override;
  int GetNumExpectedResponseBytes() const override { return GetNumExpectedResponseDataBytes(); }
  int GetNumCommandBytes() const override;
  // This is zero until Execute has run.
  int GetNumResponseBytes() const override { return executed ? numReadBytes : 0; }
  bool HasResponse() const override { return executed; }

 private:
  int numFrames;
  int numReadBytes = 0;
  bool executed = false;
};

#endif
