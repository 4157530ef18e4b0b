#ifndef ZEL_OS_INDEP_DEVICE_LOWLEVELHANDLE_H
#define ZEL_OS_INDEP_DEVICE_LOWLEVELHANDLE_H

#include <ostream>
#include <string>

struct libusb_device_handle;

// The operating-system handle behind a connection: nothing, an int (a socket
// descriptor, or -2 for the demo device) or a USB device handle. Asking for
// the form it does not hold is 1223.
class LowLevelHandle {
 public:
  enum Mode : int { EMPTY = 0, INT = 1, USB = 2 };

  LowLevelHandle() = default;
  explicit LowLevelHandle(int value);
  explicit LowLevelHandle(libusb_device_handle* value);

  Mode GetMode() const { return mode; }
  bool IsEmpty() const { return mode == EMPTY; }
  int GetAsInt() const;
  libusb_device_handle* GetAsPtr() const;

  // The int in decimal or the pointer as printed by "%p"; 1223 when empty.
  std::string ToString() const;

  bool operator==(const LowLevelHandle& other) const;
  bool operator!=(const LowLevelHandle& other) const { return !(*this == other); }

 private:
  Mode mode = EMPTY;
  int intValue = 0;
  libusb_device_handle* ptrValue = nullptr;
};

std::ostream& operator<<(std::ostream& out, const LowLevelHandle& handle);

#endif
