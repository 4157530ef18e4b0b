#ifndef ZEL_OS_INDEP_COMMAND_WRITESTRATEGY_H
#define ZEL_OS_INDEP_COMMAND_WRITESTRATEGY_H

#include "os_indep/command/ContextManager.h"

class Buffer;

// Says how a field is written into the command; size is the field's size in bytes.
class WriteStrategy {
 public:
  explicit WriteStrategy(int contextId = ContextManager::NO_CONTEXT) : context(contextId) {}
  virtual ~WriteStrategy() = default;

  virtual void Write(Buffer* command, int size) = 0;

  void SetContext(int id, Buffer* value) { context.SetContext(id, value); }
  void SetContext(int id, unsigned int value) { context.SetContext(id, value); }
  void SetContext(int id, float value) { context.SetContext(id, value); }
  void SetContext(int id, unsigned short value) { context.SetContext(id, value); }
  void SetContext(int id, unsigned char value) { context.SetContext(id, value); }

 protected:
  ContextManager context;
};

#endif
