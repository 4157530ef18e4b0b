#ifndef ZEL_OS_INDEP_COMMAND_NOPARSETESTSTRATEGY_H
#define ZEL_OS_INDEP_COMMAND_NOPARSETESTSTRATEGY_H

#include "os_indep/command/TestStrategy.h"

// A field that does not exist in the response.
class NoParseTestStrategy : public TestStrategy {
 public:
  NoParseTestStrategy() = default;
  void Test(Buffer*, int) override {}
};

#endif
