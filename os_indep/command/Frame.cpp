/*
 * Hands out a frame's data pointer; a frame made without bytes prints a message and throws.
 */
#include "os_indep/command/Frame.h"

#include <cstdio>

#include "include/ZelmarkDaq.h"

unsigned char* Frame::GetBytesValuesPointer() const {
  if (valueBytes == nullptr) {
    printf("Frame::GetBytesValuesPointer - valueBytes == NULL\n");
    throw static_cast<int>(ZELE_UNKNOWN_ERROR);
  }
  return valueBytes;
}
