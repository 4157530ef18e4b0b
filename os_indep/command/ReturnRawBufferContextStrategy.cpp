/*
 * Reads a byte count from the strategy's number context and copies that many response bytes to the
 * caller, leaving the move itself to the overridable CopyThrough.
 */
#include "os_indep/command/ReturnRawBufferContextStrategy.h"

#include <climits>

#include "include/ZelmarkDaq.h"
#include "os_indep/command/Buffer.h"

void ReturnRawBufferContextStrategy::Read(Buffer* response, Buffer* user, int) {
  long long count = context.GetAsCount();
  // The declared field size is ignored; a count below zero or beyond int range throws before any
  // byte is read, and zero copies nothing.
  if (count < 0 || count > INT_MAX) {
    throw static_cast<int>(ZELE_INVALID_INDEX);
  }
  if (count == 0) {
    return;
  }
  CopyThrough(response, user, static_cast<int>(count));
}

void ReturnRawBufferContextStrategy::CopyThrough(Buffer* response, Buffer* user, int numBytes) {
  const unsigned char* bytes = response->ReadArray(numBytes);
  user->Write(bytes, numBytes);
}
