/*
 * Overrides only ReadThrough of RawEchoTestStrategy. The context id and error code pass unchanged
 * to the base.
 */
#ifndef ZEL_OS_INDEP_COMMAND_ECHOTESTSTRATEGY_H
#define ZEL_OS_INDEP_COMMAND_ECHOTESTSTRATEGY_H

#include "os_indep/command/RawEchoTestStrategy.h"

// Checks a big-endian echo of its context.
class EchoTestStrategy : public RawEchoTestStrategy {
 public:
  EchoTestStrategy(int contextId, int errorCode) : RawEchoTestStrategy(contextId, errorCode) {}

 protected:
  void ReadThrough(Buffer* response, unsigned char* out, int numBytes) override;
};

#endif
