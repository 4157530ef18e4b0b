#ifndef ZEL_OS_INDEP_COMMAND_FRAME_H
#define ZEL_OS_INDEP_COMMAND_FRAME_H

// One contiguous block of registers of a command, read or written. The data
// bytes are in register (big-endian) layout and belong to someone else
// (usually the intent that made the frame).
class Frame {
 public:
  // Inline: a command builds one per frame.
  Frame(int address, unsigned char* valueBytes, int numRegisters, int direction)
      : hasAddress(true),
        address(address),
        valueBytes(valueBytes),
        numRegisters(numRegisters),
        direction(direction) {}
  // A frame without an address: only the response layout matters.
  Frame(unsigned char* valueBytes, int numRegisters, int direction)
      : hasAddress(false), address(-1), valueBytes(valueBytes), numRegisters(numRegisters), direction(direction) {}
  // A frame without bytes.
  Frame(int address, int numRegisters, int direction)
      : hasAddress(true),
        address(address),
        valueBytes(nullptr),
        numRegisters(numRegisters),
        direction(direction) {}

  bool HasAddress() const { return hasAddress; }
  int GetAddress() const { return address; }
  int GetNumRegisters() const { return numRegisters; }
  int GetNumBytes() const { return 2 * numRegisters; }
  int GetDirection() const { return direction; }
  bool HasBytes() const { return valueBytes != nullptr; }
  // Throws 1221 for a frame without bytes.
  unsigned char* GetBytesValuesPointer() const;

 private:
  bool hasAddress;
  int address;
  unsigned char* valueBytes;
  int numRegisters;
  int direction;
};

#endif
