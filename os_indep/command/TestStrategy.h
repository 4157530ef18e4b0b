#ifndef ZEL_OS_INDEP_COMMAND_TESTSTRATEGY_H
#define ZEL_OS_INDEP_COMMAND_TESTSTRATEGY_H

#include "os_indep/command/ContextManager.h"

class Buffer;

// Says how a field of the response is checked; size is the field's size in bytes.
class TestStrategy {
 public:
  explicit TestStrategy(int contextId = ContextManager::NO_CONTEXT) : context(contextId) {}
  virtual ~TestStrategy() = default;

  virtual void Test(Buffer* response, int size) = 0;

  void SetContext(int id, Buffer* value) { context.SetContext(id, value); }
  void SetContext(int id, unsigned int value) { context.SetContext(id, value); }
  void SetContext(int id, float value) { context.SetContext(id, value); }
  void SetContext(int id, unsigned short value) { context.SetContext(id, value); }
  void SetContext(int id, unsigned char value) { context.SetContext(id, value); }

 protected:
  ContextManager context;
};

#endif
