/*
 * A read strategy that passes over a field's bytes in the response instead of copying them to the
 * caller.
 */
#ifndef ZEL_OS_INDEP_COMMAND_NOREADSTRATEGY_H
#define ZEL_OS_INDEP_COMMAND_NOREADSTRATEGY_H

#include "os_indep/command/ReadStrategy.h"

// Skips the field while reading.
class NoReadStrategy : public ReadStrategy {
 public:
  NoReadStrategy() = default;
  void Read(Buffer* response, Buffer* user, int size) override;
};

#endif
