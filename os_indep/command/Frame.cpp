#include "os_indep/command/Frame.h"

#include <cstdio>

#include "include/ZelmarkDaq.h"

Frame::Frame(int address, unsigned char* valueBytes, int numRegisters, int direction)
    : hasAddress(true),
      address(address),
      valueBytes(valueBytes),
      numRegisters(numRegisters),
      direction(direction) {}

Frame::Frame(unsigned char* valueBytes, int numRegisters, int direction)
    : hasAddress(false), address(-1), valueBytes(valueBytes), numRegisters(numRegisters), direction(direction) {}

Frame::Frame(int address, int numRegisters, int direction)
    : hasAddress(true), address(address), valueBytes(nullptr), numRegisters(numRegisters), direction(direction) {}

unsigned char* Frame::GetBytesValuesPointer() const {
  if (valueBytes == nullptr) {
    printf("Frame::GetBytesValuesPointer - valueBytes == NULL\n");
    throw static_cast<int>(ZELE_UNKNOWN_ERROR);
  }
  return valueBytes;
}
