#ifndef ZEL_OS_INDEP_COMMAND_CHUNKEDFEEDBACKS_H
#define ZEL_OS_INDEP_COMMAND_CHUNKEDFEEDBACKS_H

#include <boost/container/small_vector.hpp>

#include "os_indep/command/FeedbackModbusOperation.h"

class TransactionIDGenerator;
class UserIntent;

// An intent too large for one packet, sent as consecutive feedback packets,
// one per splitter piece, each with its own transaction id. The first error
// stops it; pieces already sent stay done. An intent that fits one packet
// (the common case) has one piece, kept inside this object.
class ChunkedFeedbacks : public ModbusOperation {
 public:
  ChunkedFeedbacks(TransactionIDGenerator& generator, const UserIntent* intent, int maxBytes);

  void GetCommandBytes(unsigned char* out) override;
  void GetResponseBytes(unsigned char* out) override;
  int GetNumExpectedResponseDataBytes() const override;
  void Execute(CuratedConnection* connection, int timeoutMs, bool retryOnTransactionIDMismatch, Buffer* userBuffer,
               int* errorAddress) override;
  // Asked for every value decoded: counted once at construction.
  int GetNumFrames() const override { return numFrames; }
  int GetExpectedReportedResponseLength() const override { return GetNumExpectedResponseBytes() - 6; }
  int GetReportedCommandLength() const override { return GetNumCommandBytes() - 6; }
  int GetNumExpectedResponseBytes() const override;
  int GetNumCommandBytes() const override;
  int GetNumResponseBytes() const override;
  bool HasResponse() const override;

  int GetNumOperations() const { return static_cast<int>(operations.size()); }
  const FeedbackModbusOperation* GetOperation(int index) const {
    return &operations.at(static_cast<size_t>(index));
  }

 private:
  boost::container::small_vector<FeedbackModbusOperation, 1> operations;
  int numFrames = 0;
};

#endif
