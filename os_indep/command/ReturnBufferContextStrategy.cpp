#include "os_indep/command/ReturnBufferContextStrategy.h"

#include <vector>

#include "os_indep/command/TransitionBuffer.h"

void ReturnBufferContextStrategy::CopyThrough(Buffer* response, Buffer* user, int numBytes) {
  // Reverse into a copy: the response itself stays as received.
  TransitionBuffer bigEndian(TransitionBuffer::READ_REVERSE, response);
  std::vector<unsigned char> bytes(static_cast<size_t>(numBytes));
  bigEndian.ReadInto(bytes.data(), numBytes);
  user->Write(bytes.data(), numBytes);
}
