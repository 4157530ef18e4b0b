#include "os_indep/command/RawBufferCopyStrategy.h"

#include "os_indep/command/Buffer.h"

// A buffer context is copied whole, whatever size is. A numeric context writes the bytes
// GetValueBytes gives for size. Any other context type writes nothing and leaves the cursor where
// it is.
void RawBufferCopyStrategy::Write(Buffer* command, int size) {
  switch (context.GetContextType()) {
    case ContextManager::BUFFER: {
      Buffer* value = context.GetBuffer();
      if (value != nullptr) {
        command->Write(value);
      }
      return;
    }
    case ContextManager::INT:
    case ContextManager::SHORT:
    case ContextManager::BYTE:
    case ContextManager::FLOAT: {
      unsigned char bytes[ContextManager::MAX_VALUE_BYTES];
      int numBytes = context.GetValueBytes(size, bytes);
      WriteThrough(command, bytes, numBytes);
      return;
    }
    default:
      return;
  }
}

// Virtual; this base version writes the bytes straight into the command.
void RawBufferCopyStrategy::WriteThrough(Buffer* command, const unsigned char* bytes, int numBytes) {
  command->Write(bytes, numBytes);
}
