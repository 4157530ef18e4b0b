/*
 * Checks that the response echoes the context value. The bytes taken from the response must equal
 * the context's bytes, or the strategy's errorCode is thrown.
 */
#include "os_indep/command/RawEchoTestStrategy.h"

#include <cstring>

#include "os_indep/command/Buffer.h"

void RawEchoTestStrategy::Test(Buffer* response, int size) {
  switch (context.GetContextType()) {
    case ContextManager::BUFFER: {
      Buffer* expected = context.GetBuffer();
      // An absent or empty buffer context expects no echo, so nothing is read and the cursor stays
      // put.
      if (expected == nullptr || expected->GetLength() == 0) {
        return;
      }
      int numBytes = expected->GetLength();
      // A response too short to hold the echo is a mismatch, not an overrun.
      if (response->GetBytesRemaining() < numBytes) {
        throw errorCode;
      }
      const unsigned char* actual = response->ReadArray(numBytes);
      if (memcmp(actual, expected->GetAsArray(), static_cast<size_t>(numBytes)) != 0) {
        throw errorCode;
      }
      return;
    }
    case ContextManager::INT:
    case ContextManager::SHORT:
    case ContextManager::BYTE:
    case ContextManager::FLOAT: {
      unsigned char expected[ContextManager::MAX_VALUE_BYTES];
      int numBytes = context.GetValueBytes(size, expected);
      // A numeric context that yields no bytes for this size expects nothing and consumes nothing.
      if (numBytes == 0) {
        return;
      }
      unsigned char actual[ContextManager::MAX_VALUE_BYTES];
      // ReadThrough is virtual. This base version reads straight from the response.
      ReadThrough(response, actual, numBytes);
      if (memcmp(actual, expected, static_cast<size_t>(numBytes)) != 0) {
        throw errorCode;
      }
      return;
    }
    default:
      return;
  }
}

void RawEchoTestStrategy::ReadThrough(Buffer* response, unsigned char* out, int numBytes) {
  response->ReadInto(out, numBytes);
}
