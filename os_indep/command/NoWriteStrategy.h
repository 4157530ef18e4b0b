#ifndef ZEL_OS_INDEP_COMMAND_NOWRITESTRATEGY_H
#define ZEL_OS_INDEP_COMMAND_NOWRITESTRATEGY_H

#include "os_indep/command/WriteStrategy.h"

// Leaves the field's bytes as they are and moves past them.
class NoWriteStrategy : public WriteStrategy {
 public:
  NoWriteStrategy() = default;
  void Write(Buffer* command, int size) override;
};

#endif
