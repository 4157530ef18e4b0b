#ifndef ZEL_OS_INDEP_COMMAND_NOINCREMENTWRITESTRATEGY_H
#define ZEL_OS_INDEP_COMMAND_NOINCREMENTWRITESTRATEGY_H

#include "os_indep/command/WriteStrategy.h"

// A field that does not exist in the command.
class NoIncrementWriteStrategy : public WriteStrategy {
 public:
  NoIncrementWriteStrategy() = default;
  void Write(Buffer*, int) override {}
};

#endif
