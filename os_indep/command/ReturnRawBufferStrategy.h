#ifndef ZEL_OS_INDEP_COMMAND_RETURNRAWBUFFERSTRATEGY_H
#define ZEL_OS_INDEP_COMMAND_RETURNRAWBUFFERSTRATEGY_H

#include "os_indep/command/ReadStrategy.h"

// Copies the field's bytes to the caller's buffer.
class ReturnRawBufferStrategy : public ReadStrategy {
 public:
  ReturnRawBufferStrategy() = default;
  void Read(Buffer* response, Buffer* user, int size) override;
};

#endif
