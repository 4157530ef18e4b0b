#ifndef ZEL_OS_INDEP_COMMAND_CHUNKEDFEEDBACKS_H
#define ZEL_OS_INDEP_COMMAND_CHUNKEDFEEDBACKS_H

#include <boost/shared_ptr.hpp>
#include <memory>
#include <vector>

#include "os_indep/command/FeedbackModbusOperation.h"
#include "os_indep/command/IntentSplitter.h"

class TransactionIDGenerator;
class UserIntent;

// An intent too large for one packet, sent as consecutive feedback packets,
// one per splitter piece, each with its own transaction id. The first error
// stops it; pieces already sent stay done.
class ChunkedFeedbacks : public ModbusOperation {
 public:
  ChunkedFeedbacks(boost::shared_ptr<TransactionIDGenerator> generator, const UserIntent* intent, int maxBytes);

  void GetCommandBytes(unsigned char* out) override;
  void GetResponseBytes(unsigned char* out) override;
  int GetNumExpectedResponseDataBytes() const override;
  void Execute(CuratedConnection* connection, int timeoutMs, bool retryOnTransactionIDMismatch, Buffer* userBuffer,
               int* errorAddress) override;
  int GetNumFrames() const override;
  int GetExpectedReportedResponseLength() const override { return GetNumExpectedResponseBytes() - 6; }
  int GetReportedCommandLength() const override { return GetNumCommandBytes() - 6; }
  int GetNumExpectedResponseBytes() const override;
  int GetNumCommandBytes() const override;
  int GetNumResponseBytes() const override;
  bool HasResponse() const override;

  int GetNumOperations() const { return static_cast<int>(operations.size()); }
  FeedbackModbusOperation* GetOperation(int index) const {
    return operations.at(static_cast<size_t>(index)).get();
  }

 private:
  IntentSplitter splitter;
  std::vector<std::unique_ptr<FeedbackModbusOperation>> operations;
};

#endif
