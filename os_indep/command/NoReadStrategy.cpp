#include "os_indep/command/NoReadStrategy.h"

#include "os_indep/command/Buffer.h"

// Moves the response past the field's size bytes without copying any of them to the user buffer.
void NoReadStrategy::Read(Buffer* response, Buffer*, int size) {
  response->AdvanceCursor(size);
}
