/*
 * Implements a cursor-based byte buffer over borrowed memory or its own vector. Writes and reads
 * move one shared cursor forward after checking the remaining room, while Seek moves it directly.
 * Pointers returned by ReadArray and views from ReadBuffer point into the buffer's own bytes.
 */
#include "os_indep/command/StandardBuffer.h"

#include <cstring>

#include "include/ZelmarkDaq.h"

StandardBuffer::StandardBuffer(unsigned char* bytes, int numBytes) : data(bytes), length(numBytes) {
  if (numBytes < 0) {
    throw static_cast<int>(ZELE_INVALID_LENGTH);
  }
  // Null is accepted only for an empty view.
  if (bytes == nullptr && numBytes > 0) {
    throw static_cast<int>(ZELE_NULL_POINTER);
  }
}

StandardBuffer::StandardBuffer(int numBytes) : data(nullptr), length(numBytes) {
  if (numBytes < 0) {
    throw static_cast<int>(ZELE_INVALID_LENGTH);
  }
  // data points into storage, so storage must not be resized later without resetting data.
  storage.assign(static_cast<size_t>(numBytes), 0);
  data = storage.data();
  ownsData = true;
}

void StandardBuffer::CheckRemaining(int numBytes) const {
  // numBytes > length - cursor cannot overflow the way cursor + numBytes could; the cursor is
  // checked too because AdvanceCursor can move it out of range unchecked.
  if (numBytes < 0 || cursor < 0 || cursor > length || numBytes > length - cursor) {
    throw static_cast<int>(ZELE_INVALID_INDEX);
  }
}

void StandardBuffer::Write(const unsigned char* bytes, int numBytes) {
  CheckRemaining(numBytes);
  if (numBytes > 0) {
    // memmove allows the source to overlap this buffer's own bytes.
    memmove(data + cursor, bytes, static_cast<size_t>(numBytes));
  }
  cursor += numBytes;
}

void StandardBuffer::Write(Buffer* other) {
  // Copies the whole other buffer, whatever its cursor.
  Write(other->GetAsArray(), other->GetLength());
}

void StandardBuffer::Allocate() {
  if (ownsData) {
    return;
  }
  // A borrowed view becomes an owned copy, so later writes no longer reach the original bytes.
  std::vector<unsigned char> copy(data, data + length);
  storage.swap(copy);
  data = storage.data();
  ownsData = true;
}

void StandardBuffer::Seek(int position) {
  // An empty buffer accepts Seek(0); otherwise the position must index a byte, so seeking to
  // length throws.
  if (position == 0 && length == 0) {
    cursor = 0;
    return;
  }
  if (position < 0 || position >= length) {
    throw static_cast<int>(ZELE_INVALID_INDEX);
  }
  cursor = position;
}

int StandardBuffer::Compare(Buffer* other) {
  // Returns -1 for any length difference, else memcmp's sign, so 0 means equal contents.
  if (other->GetLength() != length) {
    return -1;
  }
  if (length == 0) {
    return 0;
  }
  return memcmp(data, other->GetAsArray(), static_cast<size_t>(length));
}

unsigned char* StandardBuffer::ReadArray(int numBytes) {
  CheckRemaining(numBytes);
  unsigned char* start = data + cursor;
  cursor += numBytes;
  // The pointer is valid only while this buffer's data is; for a view, that means the borrowed
  // bytes.
  return start;
}

void StandardBuffer::ReadInto(unsigned char* destination, int numBytes) {
  CheckRemaining(numBytes);
  if (numBytes > 0) {
    memcpy(destination, data + cursor, static_cast<size_t>(numBytes));
  }
  cursor += numBytes;
}

std::unique_ptr<Buffer> StandardBuffer::ReadBuffer(int numBytes) {
  unsigned char* start = ReadArray(numBytes);
  // The result views this buffer's bytes without copying, so it must not outlive them.
  return std::unique_ptr<Buffer>(new StandardBuffer(start, numBytes));
}

std::unique_ptr<Buffer> StandardBuffer::Slice(int first, int last) {
  if (first < 0 || last < first || last > length) {
    throw static_cast<int>(ZELE_INVALID_INDEX);
  }
  // Unlike ReadBuffer, Slice copies [first, last) into an owning buffer and leaves the cursor
  // alone; e.g. Slice(2, 5) copies 3 bytes.
  std::unique_ptr<StandardBuffer> slice(new StandardBuffer(last - first));
  if (last > first) {
    memcpy(slice->data, data + first, static_cast<size_t>(last - first));
  }
  return std::unique_ptr<Buffer>(slice.release());
}

void StandardBuffer::CheckIndex(int index) const {
  if (index < 0 || index >= length) {
    throw static_cast<int>(ZELE_INVALID_INDEX);
  }
}

void StandardBuffer::CheckLength(int numBytes) const {
  // Zero is accepted only for an empty buffer; otherwise 1 to length bytes.
  if (numBytes == 0 && length == 0) {
    return;
  }
  if (numBytes <= 0 || numBytes > length) {
    throw static_cast<int>(ZELE_INVALID_INDEX);
  }
}
