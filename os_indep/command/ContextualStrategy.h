#ifndef ZEL_OS_INDEP_COMMAND_CONTEXTUALSTRATEGY_H
#define ZEL_OS_INDEP_COMMAND_CONTEXTUALSTRATEGY_H

#include "os_indep/command/ContextManager.h"

class Buffer;

// What the read, write and test strategies share: a context that a packet
// field can be told about (a transaction id, an echoed address) before the
// strategy runs. Only a value for the strategy's own context id is kept.
class ContextualStrategy {
 public:
  explicit ContextualStrategy(int contextId = ContextManager::NO_CONTEXT) : context(contextId) {}
  virtual ~ContextualStrategy() = default;

  void SetContext(int id, Buffer* value) { context.SetContext(id, value); }
  void SetContext(int id, unsigned int value) { context.SetContext(id, value); }
  void SetContext(int id, float value) { context.SetContext(id, value); }
  void SetContext(int id, unsigned short value) { context.SetContext(id, value); }
  void SetContext(int id, unsigned char value) { context.SetContext(id, value); }

 protected:
  ContextManager context;
};

#endif
