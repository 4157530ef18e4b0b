#include "os_indep/command/NoWriteStrategy.h"

#include "os_indep/command/Buffer.h"

// Moves the command cursor past size bytes and leaves their content as it was.
void NoWriteStrategy::Write(Buffer* command, int size) {
  command->AdvanceCursor(size);
}
