#ifndef ZEL_OS_INDEP_COMMAND_BUFFER_H
#define ZEL_OS_INDEP_COMMAND_BUFFER_H

#include <cstdint>
#include <memory>

// A cursor over bytes: packets and stream data are written and read field by
// field through it. Overruns throw 1268, bad lengths 1269.
class Buffer {
 public:
  virtual ~Buffer() = default;

  virtual void Write(const unsigned char* bytes, int numBytes) = 0;
  virtual void Write(short value) = 0;
  virtual void Write(unsigned short value) = 0;
  virtual void Write(unsigned char value) = 0;
  virtual void Write(float value) = 0;
  virtual void Write(int value) = 0;
  virtual void Write(unsigned int value) = 0;
  virtual void Write(long long value) = 0;
  virtual void Write(double value) = 0;
  // Appends the other buffer's whole content as it is.
  virtual void Write(Buffer* other) = 0;

  virtual unsigned char* GetAsArray() = 0;
  virtual int GetLength() const = 0;
  virtual void AdvanceCursor(int numBytes) = 0;
  virtual unsigned char* GetCursorPointer() = 0;
  virtual int GetInternalOffset() const = 0;
  virtual int GetBytesRemaining() const = 0;
  // Takes a private copy of the bytes viewed so far.
  virtual void Allocate() = 0;
  virtual void Seek(int position) = 0;
  // -1 when the lengths differ, else memcmp of the contents.
  virtual int Compare(Buffer* other) = 0;

  // Pointer to the next numBytes bytes; the cursor moves past them.
  virtual unsigned char* ReadArray(int numBytes) = 0;
  virtual void ReadInto(unsigned char* destination, int numBytes) = 0;
  virtual int ReadInt() = 0;
  virtual unsigned int ReadUnsignedInt() = 0;
  virtual uint64_t ReadUnsignedLong() = 0;
  virtual long long ReadLongLong() = 0;
  virtual float ReadFloat() = 0;
  virtual double ReadDouble() = 0;
  virtual short ReadShort() = 0;
  virtual unsigned short ReadUnsignedShort() = 0;
  virtual unsigned char ReadByte() = 0;
  // A new buffer viewing (not owning) the next numBytes bytes.
  virtual std::unique_ptr<Buffer> ReadBuffer(int numBytes) = 0;
  // A new buffer owning a copy of the bytes first..last-1.
  virtual std::unique_ptr<Buffer> Slice(int first, int last) = 0;

  virtual void CheckIndex(int index) const = 0;
  virtual void CheckLength(int numBytes) const = 0;
};

#endif
