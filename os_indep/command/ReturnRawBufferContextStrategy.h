#ifndef ZEL_OS_INDEP_COMMAND_RETURNRAWBUFFERCONTEXTSTRATEGY_H
#define ZEL_OS_INDEP_COMMAND_RETURNRAWBUFFERCONTEXTSTRATEGY_H

#include "os_indep/command/ReadStrategy.h"

// Copies as many bytes as its number context says to the caller's buffer.
class ReturnRawBufferContextStrategy : public ReadStrategy {
 public:
  explicit ReturnRawBufferContextStrategy(int contextId) : ReadStrategy(contextId) {}
  void Read(Buffer* response, Buffer* user, int size) override;

 protected:
  virtual void CopyThrough(Buffer* response, Buffer* user, int numBytes);
};

#endif
