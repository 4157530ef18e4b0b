/*
 * Keeps a value only when the broadcast context id matches the manager's own, and records which
 * kind of value it is. The getters then read that value back, either as a count or as the bytes of
 * a field.
 */
#include "os_indep/command/ContextManager.h"

#include <cstring>

#include "include/ZelmarkDaq.h"

void ContextManager::SetContext(int contextId, Buffer* value) {
  // A value sent for another id is dropped silently, so each manager holds only the last value
  // sent to its own id, whatever its type.
  if (contextId == id) {
    type = BUFFER;
    bufferValue = value;
  }
}

void ContextManager::SetContext(int contextId, unsigned int value) {
  if (contextId == id) {
    type = INT;
    integerValue = value;
  }
}

void ContextManager::SetContext(int contextId, float value) {
  if (contextId == id) {
    type = FLOAT;
    floatValue = value;
  }
}

void ContextManager::SetContext(int contextId, unsigned short value) {
  if (contextId == id) {
    type = SHORT;
    // Short and byte values widen into the same 64-bit integerValue as ints, and only type tells
    // them apart.
    integerValue = value;
  }
}

void ContextManager::SetContext(int contextId, unsigned char value) {
  if (contextId == id) {
    type = BYTE;
    integerValue = value;
  }
}

long long ContextManager::GetAsCount() const {
  switch (type) {
    case INT:
    case SHORT:
    case BYTE:
      return static_cast<long long>(integerValue);
    case FLOAT:
      // The float is truncated toward zero: 2.9 gives 2 and -2.9 gives -2.
      return static_cast<long long>(floatValue);
    default:
      // NONE and BUFFER contexts count as 0.
      return 0;
  }
}

int ContextManager::GetValueBytes(int numBytes, unsigned char* out) const {
  // A float ignores numBytes and always writes four bytes, so out must hold at least four even for
  // a narrower field.
  if (type == FLOAT) {
    memcpy(out, &floatValue, sizeof(floatValue));
    return static_cast<int>(sizeof(floatValue));
  }
  // This check comes before the copy because widened holds only 8 bytes.
  if (numBytes < 0 || numBytes > MAX_VALUE_BYTES) {
    throw static_cast<int>(ZELE_NO_DEVICE_FOR_INTENT);
  }
  unsigned char widened[sizeof(integerValue)];
  memcpy(widened, &integerValue, sizeof(integerValue));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  // Keep "the low bytes" meaning on a big-endian host as well.
  memcpy(out, widened + sizeof(widened) - numBytes, static_cast<size_t>(numBytes));
#else
  // On a little-endian host, 0x1234 with numBytes 1 writes 0x34.
  memcpy(out, widened, static_cast<size_t>(numBytes));
#endif
  return numBytes;
}
