#ifndef ZEL_OS_INDEP_COMMAND_NOINCREMENTREADSTRATEGY_H
#define ZEL_OS_INDEP_COMMAND_NOINCREMENTREADSTRATEGY_H

#include "os_indep/command/ReadStrategy.h"

// A field that does not exist in the response.
class NoIncrementReadStrategy : public ReadStrategy {
 public:
  NoIncrementReadStrategy() = default;
  void Read(Buffer*, Buffer*, int) override {}
};

#endif
