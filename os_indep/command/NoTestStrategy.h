/*
 * A test strategy that steps over a field's bytes in the response without comparing them.
 */
#ifndef ZEL_OS_INDEP_COMMAND_NOTESTSTRATEGY_H
#define ZEL_OS_INDEP_COMMAND_NOTESTSTRATEGY_H

#include "os_indep/command/TestStrategy.h"

// Skips the field while testing.
class NoTestStrategy : public TestStrategy {
 public:
  NoTestStrategy() = default;
  void Test(Buffer* response, int size) override;
};

#endif
