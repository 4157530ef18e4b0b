#ifndef ZEL_OS_INDEP_COMMAND_TESTSTRATEGY_H
#define ZEL_OS_INDEP_COMMAND_TESTSTRATEGY_H

#include "os_indep/command/ContextualStrategy.h"

// Says how a field of the response is checked; size is the field's size in bytes.
class TestStrategy : public ContextualStrategy {
 public:
  using ContextualStrategy::ContextualStrategy;

  virtual void Test(Buffer* response, int size) = 0;
};

#endif
