/*
 * Declares the byte-order adapter. Typed writes and reads go through WriteValue and ReadValue,
 * which reverse the sizeof(T) bytes of each value according to mode, while cursor movement, Seek,
 * Slice, Compare and the index checks pass straight to the inner buffer. owned holds the inner
 * buffer only when it is built from raw bytes; otherwise inner is borrowed.
 */
#ifndef ZEL_OS_INDEP_COMMAND_TRANSITIONBUFFER_H
#define ZEL_OS_INDEP_COMMAND_TRANSITIONBUFFER_H

#include <memory>

#include "os_indep/command/Buffer.h"

// A byte-order layer over another buffer: in READ_REVERSE mode multi-byte
// values are byte-swapped as they are read (big-endian device data into host
// values), in WRITE_REVERSE mode as they are written (host values into
// big-endian fields). The cursor is the inner buffer's.
class TransitionBuffer : public Buffer {
 public:
  // A mode other than these two passes bytes through unchanged.
  enum Mode { READ_REVERSE = 1, WRITE_REVERSE = 2 };

  // Owns a StandardBuffer over bytes; a length of 0 or less throws 1269.
  TransitionBuffer(int mode, unsigned char* bytes, int length);
  // Borrows inner, which must outlive this buffer.
  TransitionBuffer(int mode, Buffer* inner);

  // Not copyable, so no two objects share one inner pointer.
  TransitionBuffer(const TransitionBuffer&) = delete;
  TransitionBuffer& operator=(const TransitionBuffer&) = delete;

  void Write(const unsigned char* bytes, int numBytes) override;
  void Write(short value) override { WriteValue(value); }
  void Write(unsigned short value) override { WriteValue(value); }
  void Write(unsigned char value) override { WriteValue(value); }
  void Write(float value) override { WriteValue(value); }
  void Write(int value) override { WriteValue(value); }
  void Write(unsigned int value) override { WriteValue(value); }
  void Write(long long value) override { WriteValue(value); }
  void Write(double value) override { WriteValue(value); }
  // The other buffer's bytes are a byte string already: copied as they are.
  void Write(Buffer* other) override;

  // Returns the inner bytes as stored, with no reversal applied.
  unsigned char* GetAsArray() override { return inner->GetAsArray(); }
  int GetLength() const override { return inner->GetLength(); }
  // Moves the shared inner cursor, so reads through this buffer and through inner interleave.
  void AdvanceCursor(int numBytes) override { inner->AdvanceCursor(numBytes); }
  unsigned char* GetCursorPointer() override { return inner->GetCursorPointer(); }
  int GetInternalOffset() const override { return inner->GetInternalOffset(); }
  int GetBytesRemaining() const override { return inner->GetBytesRemaining(); }
  void Allocate() override { inner->Allocate(); }
  void Seek(int position) override { inner->Seek(position); }
  // Compares raw inner bytes, so a value written in WRITE_REVERSE mode compares in its reversed
  // form.
  int Compare(Buffer* other) override { return inner->Compare(other); }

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
  // Slices are copies of the raw inner bytes and are not wrapped, so their reads are not reversed.
  std::unique_ptr<Buffer> Slice(int first, int last) override { return inner->Slice(first, last); }

  void CheckIndex(int index) const override { inner->CheckIndex(index); }
  void CheckLength(int numBytes) const override { inner->CheckLength(numBytes); }

  int GetMode() const { return mode; }

 private:
  void CheckRemaining(int numBytes) const;
  static void Reverse(unsigned char* bytes, int numBytes);

  template <class T>
  void WriteValue(T value) {
    // Checked before writing, so a value that does not fit leaves the inner bytes untouched.
    CheckRemaining(static_cast<int>(sizeof(T)));
    // The cursor before the write marks where the value lands, so reversal covers exactly its
    // bytes; an unsigned short 0x1234 on a little-endian host is stored 12 34.
    unsigned char* start = inner->GetCursorPointer();
    inner->Write(reinterpret_cast<const unsigned char*>(&value), static_cast<int>(sizeof(T)));
    if (mode == WRITE_REVERSE) {
      Reverse(start, static_cast<int>(sizeof(T)));
    }
  }

  template <class T>
  T ReadValue() {
    // Reads into a local array first so reversal never changes the inner buffer, unlike ReadArray.
    CheckRemaining(static_cast<int>(sizeof(T)));
    unsigned char bytes[sizeof(T)];
    inner->ReadInto(bytes, static_cast<int>(sizeof(T)));
    if (mode == READ_REVERSE) {
      Reverse(bytes, static_cast<int>(sizeof(T)));
    }
    T value;
    static_assert(sizeof(value) == sizeof(bytes), "value size");
    // Copying the bytes into value avoids reading the array through a pointer of another type.
    __builtin_memcpy(&value, bytes, sizeof(T));
    return value;
  }

  int mode;
  // Set only by the raw-bytes constructor, and inner then points at it.
  std::unique_ptr<Buffer> owned;
  // Never null after construction.
  Buffer* inner;
};

#endif
