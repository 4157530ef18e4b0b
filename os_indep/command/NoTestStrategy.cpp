#include "os_indep/command/NoTestStrategy.h"

#include "os_indep/command/Buffer.h"

// Moves the response cursor past the field unchecked, so the fields after it are read at their
// offsets.
void NoTestStrategy::Test(Buffer* response, int size) {
  response->AdvanceCursor(size);
}
