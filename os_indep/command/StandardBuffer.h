/*
 * Declares the host-order Buffer implementation: typed writes and reads copy a value's raw bytes
 * at the cursor through the checked Write and ReadInto. data either views caller memory or points
 * into storage, and ownsData tells which.
 */
#ifndef ZEL_OS_INDEP_COMMAND_STANDARDBUFFER_H
#define ZEL_OS_INDEP_COMMAND_STANDARDBUFFER_H

#include <vector>

#include "os_indep/command/Buffer.h"

// A buffer over borrowed bytes (or its own copy after Allocate or Slice),
// reading and writing values in host byte order.
class StandardBuffer : public Buffer {
 public:
  // Views data; a negative length throws 1269.
  StandardBuffer(unsigned char* data, int length);
  // Owns length zeroed bytes.
  explicit StandardBuffer(int length);

  // Not copyable, since data may point into this object's own storage.
  StandardBuffer(const StandardBuffer&) = delete;
  StandardBuffer& operator=(const StandardBuffer&) = delete;

  void Write(const unsigned char* bytes, int numBytes) override;
  void Write(short value) override { WriteValue(value); }
  void Write(unsigned short value) override { WriteValue(value); }
  void Write(unsigned char value) override { WriteValue(value); }
  void Write(float value) override { WriteValue(value); }
  void Write(int value) override { WriteValue(value); }
  void Write(unsigned int value) override { WriteValue(value); }
  void Write(long long value) override { WriteValue(value); }
  void Write(double value) override { WriteValue(value); }
  void Write(Buffer* other) override;

  unsigned char* GetAsArray() override { return data; }
  int GetLength() const override { return length; }
  // Not range-checked; the next checked read or write throws on an out-of-range cursor.
  void AdvanceCursor(int numBytes) override { cursor += numBytes; }
  unsigned char* GetCursorPointer() override { return data + cursor; }
  int GetInternalOffset() const override { return cursor; }
  // Can be negative after AdvanceCursor moves past the end.
  int GetBytesRemaining() const override { return length - cursor; }
  void Allocate() override;
  void Seek(int position) override;
  int Compare(Buffer* other) override;

  unsigned char* ReadArray(int numBytes) override;
  void ReadInto(unsigned char* destination, int numBytes) override;
  int ReadInt() override { return ReadValue<int>(); }
  unsigned int ReadUnsignedInt() override { return ReadValue<unsigned int>(); }
  uint64_t ReadUnsignedLong() override { return ReadValue<uint64_t>(); }
  long long ReadLongLong() override { return ReadValue<long long>(); }
  float ReadFloat() override { return ReadValue<float>(); }
  double ReadDouble() override { return ReadValue<double>(); }
  short ReadShort() override { return ReadValue<short>(); }
  unsigned short ReadUnsignedShort() override { return ReadValue<unsigned short>(); }
  unsigned char ReadByte() override { return ReadValue<unsigned char>(); }
  std::unique_ptr<Buffer> ReadBuffer(int numBytes) override;
  std::unique_ptr<Buffer> Slice(int first, int last) override;

  void CheckIndex(int index) const override;
  void CheckLength(int numBytes) const override;

  // False for a view until Allocate; true for buffers made by the length constructor or by Slice.
  bool OwnsData() const { return ownsData; }

 private:
  // Throws 1268 unless numBytes bytes lie inside the buffer at the cursor.
  void CheckRemaining(int numBytes) const;

  template <class T>
  void WriteValue(T value) {
    // Writes sizeof(T) host-order bytes through the checked Write, so a value that does not fit
    // throws 1268 and leaves the cursor where it was.
    Write(reinterpret_cast<const unsigned char*>(&value), static_cast<int>(sizeof(T)));
  }

  template <class T>
  T ReadValue() {
    // ReadInto throws before filling value when too few bytes remain, so an unfilled value is
    // never returned.
    T value;
    ReadInto(reinterpret_cast<unsigned char*>(&value), static_cast<int>(sizeof(T)));
    return value;
  }

  // Points either at borrowed memory or into storage.
  unsigned char* data;
  int length;
  // Starts at 0 and is shared by every read and write.
  int cursor = 0;
  bool ownsData = false;
  std::vector<unsigned char> storage;
};

#endif
