#ifndef ZEL_OS_INDEP_COMMAND_RAWBUFFERCOPYSTRATEGY_H
#define ZEL_OS_INDEP_COMMAND_RAWBUFFERCOPYSTRATEGY_H

#include "os_indep/command/WriteStrategy.h"

// Writes its context as it is held: a buffer context's whole content, a number's first size bytes in host order, a
// float's 4 bytes; nothing without a context.
class RawBufferCopyStrategy : public WriteStrategy {
 public:
  explicit RawBufferCopyStrategy(int contextId) : WriteStrategy(contextId) {}
  void Write(Buffer* command, int size) override;

 protected:
  // The buffer the value goes through (the command itself here).
  virtual void WriteThrough(Buffer* command, const unsigned char* bytes, int numBytes);
};

#endif
