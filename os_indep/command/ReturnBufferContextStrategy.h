#ifndef ZEL_OS_INDEP_COMMAND_RETURNBUFFERCONTEXTSTRATEGY_H
#define ZEL_OS_INDEP_COMMAND_RETURNBUFFERCONTEXTSTRATEGY_H

#include "os_indep/command/ReturnRawBufferContextStrategy.h"

// Copies as many bytes as its number context says, reversed (a big-endian field into host order).
class ReturnBufferContextStrategy : public ReturnRawBufferContextStrategy {
 public:
  explicit ReturnBufferContextStrategy(int contextId) : ReturnRawBufferContextStrategy(contextId) {}

 protected:
  void CopyThrough(Buffer* response, Buffer* user, int numBytes) override;
};

#endif
