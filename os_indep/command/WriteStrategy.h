#ifndef ZEL_OS_INDEP_COMMAND_WRITESTRATEGY_H
#define ZEL_OS_INDEP_COMMAND_WRITESTRATEGY_H

#include "os_indep/command/ContextualStrategy.h"

// Says how a field is written into the command; size is the field's size in bytes.
class WriteStrategy : public ContextualStrategy {
 public:
  using ContextualStrategy::ContextualStrategy;

  virtual void Write(Buffer* command, int size) = 0;
};

#endif
