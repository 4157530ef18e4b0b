/*
 * Writes a field big-endian by passing it through a reversing TransitionBuffer into the command
 * buffer.
 */
#include "os_indep/command/BufferCopyStrategy.h"

#include "os_indep/command/TransitionBuffer.h"

void BufferCopyStrategy::WriteThrough(Buffer* command, const unsigned char* bytes, int numBytes) {
  TransitionBuffer bigEndian(TransitionBuffer::WRITE_REVERSE, command);
  bigEndian.Write(bytes, numBytes);
}
