#ifndef ZEL_OS_INDEP_COMMAND_BUFFERCOPYSTRATEGY_H
#define ZEL_OS_INDEP_COMMAND_BUFFERCOPYSTRATEGY_H

#include "os_indep/command/RawBufferCopyStrategy.h"

// Writes its context as a big-endian field (numbers are byte-reversed on the way in).
class BufferCopyStrategy : public RawBufferCopyStrategy {
 public:
  explicit BufferCopyStrategy(int contextId) : RawBufferCopyStrategy(contextId) {}

 protected:
  void WriteThrough(Buffer* command, const unsigned char* bytes, int numBytes) override;
};

#endif
