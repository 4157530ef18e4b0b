/*
 * Pads a command buffer with zero bytes through a temporary vector; a size of zero or less writes
 * nothing.
 */
#include "os_indep/command/ZeroedBufferStrategy.h"

#include <vector>

#include "os_indep/command/Buffer.h"

void ZeroedBufferStrategy::Write(Buffer* command, int size) {
  if (size <= 0) {
    return;
  }
  std::vector<unsigned char> zeros(static_cast<size_t>(size), 0);
  command->Write(zeros.data(), size);
}
