/*
 * Copies numBytes of the response into out through a TransitionBuffer in READ_REVERSE mode.
 */
#include "os_indep/command/EchoTestStrategy.h"

#include "os_indep/command/TransitionBuffer.h"

void EchoTestStrategy::ReadThrough(Buffer* response, unsigned char* out, int numBytes) {
  TransitionBuffer bigEndian(TransitionBuffer::READ_REVERSE, response);
  bigEndian.ReadInto(out, numBytes);
}
