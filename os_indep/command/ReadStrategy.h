#ifndef ZEL_OS_INDEP_COMMAND_READSTRATEGY_H
#define ZEL_OS_INDEP_COMMAND_READSTRATEGY_H

#include "os_indep/command/ContextualStrategy.h"

// Says how a field's bytes reach the caller; size is the field's size in bytes.
class ReadStrategy : public ContextualStrategy {
 public:
  using ContextualStrategy::ContextualStrategy;

  virtual void Read(Buffer* response, Buffer* user, int size) = 0;
};

#endif
