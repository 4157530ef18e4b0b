/*
 * Copies exactly the field's size of response bytes, unchanged, into the caller's buffer.
 */
#include "os_indep/command/ReturnRawBufferStrategy.h"

#include "os_indep/command/Buffer.h"

void ReturnRawBufferStrategy::Read(Buffer* response, Buffer* user, int size) {
  const unsigned char* bytes = response->ReadArray(size);
  user->Write(bytes, size);
}
