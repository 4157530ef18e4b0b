/*
 * The view of an intent that a Modbus operation uses. It gives each frame's address, direction,
 * register count, byte count and byte values by frame index, and it can clone a range of frames,
 * add a frame or clear the frames.
 */
#ifndef ZEL_OS_INDEP_COMMAND_OPERATIONALUSERINTENT_H
#define ZEL_OS_INDEP_COMMAND_OPERATIONALUSERINTENT_H

class Frame;
class UserIntent;

// What a Modbus operation needs of an intent: the frames it sends.
class OperationalUserIntent {
 public:
  virtual int GetAddress(int index) const = 0;
  virtual int GetDirection(int index) const = 0;
  virtual unsigned char* GetByteValues(int index) const = 0;
  virtual int GetNumRegisters(int index) const = 0;
  virtual int GetNumBytes(int index) const = 0;
  virtual int GetNumFrames() const = 0;
  virtual int GetUnitID() const = 0;
  virtual UserIntent* Clone(int first, int last) const = 0;
  virtual void AddFrame(Frame* frame) = 0;
  virtual ~OperationalUserIntent() = default;
  virtual void ClearFrames() = 0;
};

#endif
