#ifndef ZEL_OS_INDEP_COMMAND_CONTEXTMANAGER_H
#define ZEL_OS_INDEP_COMMAND_CONTEXTMANAGER_H

class Buffer;

// One numbered, typed value of a packet field. Values are broadcast to every
// field with their number; a manager keeps only those of its own number.
class ContextManager {
 public:
  enum ContextType { NONE = 0, BUFFER = 1, INT = 2, FLOAT = 3, BYTE = 4, SHORT = 5 };
  // Id of a manager that never takes a value.
  static constexpr int NO_CONTEXT = -1;
  // Widest integer field a context fills.
  static constexpr int MAX_VALUE_BYTES = 8;

  explicit ContextManager(int contextId) : id(contextId) {}

  void SetContext(int contextId, Buffer* value);
  void SetContext(int contextId, unsigned int value);
  void SetContext(int contextId, float value);
  void SetContext(int contextId, unsigned short value);
  void SetContext(int contextId, unsigned char value);

  int GetContextId() const { return id; }
  int GetContextType() const { return type; }
  Buffer* GetBuffer() const { return bufferValue; }
  float GetFloat() const { return floatValue; }
  // The number held by an int, short, byte or float context (0 for others).
  long long GetAsCount() const;
  // The numBytes bytes a field of that size carries for a number context,
  // in host order (for integers the first numBytes bytes of the value
  // widened to 64 bits, so the low bytes on a little-endian host; a float is
  // always its 4 bytes). Returns the count written to out; throws 1273 for a
  // field wider than MAX_VALUE_BYTES.
  int GetValueBytes(int numBytes, unsigned char* out) const;

 private:
  int id;
  int type = NONE;
  Buffer* bufferValue = nullptr;
  unsigned long long integerValue = 0;
  float floatValue = 0.0f;
};

#endif
