#ifndef ZEL_OS_INDEP_COMMAND_RAWECHOTESTSTRATEGY_H
#define ZEL_OS_INDEP_COMMAND_RAWECHOTESTSTRATEGY_H

#include "os_indep/command/TestStrategy.h"

// Checks that the response echoes its context (as RawBufferCopyStrategy would write it) and throws its error code
// when it does not; without a context it checks nothing.
class RawEchoTestStrategy : public TestStrategy {
 public:
  RawEchoTestStrategy(int contextId, int errorCode) : TestStrategy(contextId), errorCode(errorCode) {}
  void Test(Buffer* response, int size) override;

 protected:
  // Reads numBytes of the response in host order into out.
  virtual void ReadThrough(Buffer* response, unsigned char* out, int numBytes);

 private:
  int errorCode;
};

#endif
