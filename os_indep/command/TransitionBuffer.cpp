/*
 * Implements byte reversal around an inner buffer's reads and writes. Each transfer checks room
 * against the inner cursor, delegates the move, then reverses the moved bytes in place when the
 * mode asks for it.
 */
#include "os_indep/command/TransitionBuffer.h"

#include <algorithm>

#include "include/ZelmarkDaq.h"
#include "os_indep/command/StandardBuffer.h"

TransitionBuffer::TransitionBuffer(int bufferMode, unsigned char* bytes, int length) : mode(bufferMode) {
  // An empty owned view is rejected here, though the borrowing constructor accepts an empty inner
  // buffer.
  if (length <= 0) {
    throw static_cast<int>(ZELE_INVALID_LENGTH);
  }
  owned.reset(new StandardBuffer(bytes, length));
  inner = owned.get();
}

TransitionBuffer::TransitionBuffer(int bufferMode, Buffer* innerBuffer) : mode(bufferMode), inner(innerBuffer) {
  if (innerBuffer == nullptr) {
    throw static_cast<int>(ZELE_NULL_POINTER);
  }
}

void TransitionBuffer::CheckRemaining(int numBytes) const {
  // Uses the inner buffer's own remaining count, so the check follows whatever cursor the inner
  // buffer keeps.
  if (numBytes < 0 || inner->GetInternalOffset() < 0 || numBytes > inner->GetBytesRemaining()) {
    throw static_cast<int>(ZELE_INVALID_INDEX);
  }
}

void TransitionBuffer::Reverse(unsigned char* bytes, int numBytes) {
  std::reverse(bytes, bytes + numBytes);
}

void TransitionBuffer::Write(const unsigned char* bytes, int numBytes) {
  CheckRemaining(numBytes);
  // Taken before the write advances the cursor, so it marks the bytes just written; a 4-byte run
  // 01 02 03 04 lands as 04 03 02 01.
  unsigned char* start = inner->GetCursorPointer();
  inner->Write(bytes, numBytes);
  if (mode == WRITE_REVERSE) {
    Reverse(start, numBytes);
  }
}

void TransitionBuffer::Write(Buffer* other) {
  inner->Write(other->GetAsArray(), other->GetLength());
}

unsigned char* TransitionBuffer::ReadArray(int numBytes) {
  CheckRemaining(numBytes);
  // Reversal happens in the inner buffer's own bytes, so the stored data changes; ReadInto
  // reverses only the caller's copy.
  unsigned char* start = inner->ReadArray(numBytes);
  if (mode == READ_REVERSE) {
    Reverse(start, numBytes);
  }
  return start;
}

void TransitionBuffer::ReadInto(unsigned char* destination, int numBytes) {
  // Zero is refused here even though the inner buffer allows it.
  if (numBytes < 1) {
    throw static_cast<int>(ZELE_INVALID_LENGTH);
  }
  CheckRemaining(numBytes);
  inner->ReadInto(destination, numBytes);
  if (mode == READ_REVERSE) {
    Reverse(destination, numBytes);
  }
}

std::unique_ptr<Buffer> TransitionBuffer::ReadBuffer(int numBytes) {
  CheckRemaining(numBytes);
  // The returned buffer is not wrapped, so its reads are not reversed.
  return inner->ReadBuffer(numBytes);
}
