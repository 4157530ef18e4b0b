/*
 * Holds the libusb state's scope for this object's lifetime.
 */
#include "posix/ScopedContext.h"

#include "posix/LibUsbState.h"

ScopedContext::ScopedContext(LibUsbState& state) : state(state), context(state.EnterScope()) {}

ScopedContext::~ScopedContext() {
  state.LeaveScope();
}
