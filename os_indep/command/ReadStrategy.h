#ifndef ZEL_OS_INDEP_COMMAND_READSTRATEGY_H
#define ZEL_OS_INDEP_COMMAND_READSTRATEGY_H

#include "os_indep/command/ContextManager.h"

class Buffer;

// Says how a field's bytes reach the caller; size is the field's size in bytes.
class ReadStrategy {
 public:
  explicit ReadStrategy(int contextId = ContextManager::NO_CONTEXT) : context(contextId) {}
  virtual ~ReadStrategy() = default;

  virtual void Read(Buffer* response, Buffer* user, int size) = 0;

  void SetContext(int id, Buffer* value) { context.SetContext(id, value); }
  void SetContext(int id, unsigned int value) { context.SetContext(id, value); }
  void SetContext(int id, float value) { context.SetContext(id, value); }
  void SetContext(int id, unsigned short value) { context.SetContext(id, value); }
  void SetContext(int id, unsigned char value) { context.SetContext(id, value); }

 protected:
  ContextManager context;
};

#endif
