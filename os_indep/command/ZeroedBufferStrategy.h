/*
 * Declares a WriteStrategy whose Write puts only zero bytes into the command buffer.
 */
#ifndef ZEL_OS_INDEP_COMMAND_ZEROEDBUFFERSTRATEGY_H
#define ZEL_OS_INDEP_COMMAND_ZEROEDBUFFERSTRATEGY_H

#include "os_indep/command/WriteStrategy.h"

// Writes size zero bytes.
class ZeroedBufferStrategy : public WriteStrategy {
 public:
  ZeroedBufferStrategy() = default;
  void Write(Buffer* command, int size) override;
};

#endif
