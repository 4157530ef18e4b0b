#ifndef ZEL_POSIX_SCOPEDCONTEXT_H
#define ZEL_POSIX_SCOPEDCONTEXT_H

#include <libusb.h>

class LibUsbState;

// Keeps the libusb context alive around one USB layer operation. Throws 1241
// when libusb cannot be initialised.
class ScopedContext {
 public:
  explicit ScopedContext(LibUsbState& state);
  ~ScopedContext();
  ScopedContext(const ScopedContext&) = delete;
  ScopedContext& operator=(const ScopedContext&) = delete;

  libusb_context* Get() const { return context; }

 private:
  LibUsbState& state;
  libusb_context* context;
};

#endif
