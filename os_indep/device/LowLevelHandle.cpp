/*
 * A tagged holder: mode records which of the two value fields is meaningful. The accessors throw
 * the invalid-low-level-handle code instead of returning the other field, and equality and
 * printing dispatch on the same mode.
 */
#include "os_indep/device/LowLevelHandle.h"

#include <cstdio>

#include "include/ZelmarkDaq.h"

LowLevelHandle::LowLevelHandle(int value) : mode(INT), intValue(value) {}

LowLevelHandle::LowLevelHandle(libusb_device_handle* value) : mode(USB), ptrValue(value) {}

// An empty or USB handle throws here even though intValue holds 0.
int LowLevelHandle::GetAsInt() const {
  if (mode != INT) {
    throw static_cast<int>(ZELE_INVALID_LOWLEVEL_HANDLE);
  }
  return intValue;
}

libusb_device_handle* LowLevelHandle::GetAsPtr() const {
  if (mode != USB) {
    throw static_cast<int>(ZELE_INVALID_LOWLEVEL_HANDLE);
  }
  return ptrValue;
}

std::string LowLevelHandle::ToString() const {
  switch (mode) {
    case INT:
      return std::to_string(intValue);
    case USB: {
      char text[32];
      // snprintf never writes past the 32-byte buffer and always ends the text with a NUL.
      snprintf(text, sizeof(text), "%p", static_cast<void*>(ptrValue));
      return text;
    }
    default:
      throw static_cast<int>(ZELE_INVALID_LOWLEVEL_HANDLE);
  }
}

// Handles of different modes never compare equal, so INT 0 differs from an empty handle; two empty
// handles reach the default branch and are equal.
bool LowLevelHandle::operator==(const LowLevelHandle& other) const {
  if (mode != other.mode) {
    return false;
  }
  switch (mode) {
    case INT:
      return intValue == other.intValue;
    case USB:
      return ptrValue == other.ptrValue;
    default:
      return true;
  }
}

std::ostream& operator<<(std::ostream& out, const LowLevelHandle& handle) {
  return out << handle.ToString();
}
