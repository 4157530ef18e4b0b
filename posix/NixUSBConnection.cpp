/*
 * Carries commands and stream reads over one claimed USB handle kept by the base Connection.
 * Writes, reads, flushes and stream reads all take transferLock, so this object runs one bulk
 * transfer at a time. CancelStreamTransfer and the abort path skip that lock, so they act while a
 * read waits. Every close goes through CloseDeviceIfOpen, where clearing the open flag picks the
 * single caller that releases the handle. After a failed transfer, the code asks the USB layer
 * whether the handle is broken and, if so, sets the communication-failed state.
 */
#include "posix/NixUSBConnection.h"

#include <errno.h>
#include <string.h>

#include <sstream>

#include "include/ZelmarkDaq.h"
#include "os_indep/log/Logger.h"
#include "posix/ZKUSB.h"

NixUSBConnection::NixUSBConnection(int port, int state, int usbIdentifier, const LowLevelHandle& lowLevelHandle,
                                   int userHandle)
    : Connection(ZEL_CONNECTION_TYPE_USB, ZEL_PROTOCOL_USB, port, state, usbIdentifier, lowLevelHandle,
                 userHandle) {}

NixUSBConnection::~NixUSBConnection() {
  // A destructor must not throw, so any close failure is swallowed.
  try {
    CloseDeviceIfOpen();
  } catch (...) {
  }
}

void NixUSBConnection::CloseAnyConnections() {
  // The lock order is transfer lock, then close lock. Taking the transfer lock first waits out a
  // transfer in progress before the handle is released.
  std::lock_guard<std::mutex> transfers(transferLock);
  std::lock_guard<std::mutex> closing(closeLock);
  CloseDeviceIfOpen();
}

void NixUSBConnection::AbortAnyConnections() {
  // Takes no lock, so it does not wait behind a transfer that holds the transfer lock.
  CloseDeviceIfOpen();
}

void NixUSBConnection::CloseConnection() {
  CloseDeviceIfOpen();
}

void NixUSBConnection::CloseDeviceIfOpen() {
  // Only the caller that clears the flag closes, so the device is closed once.
  if (TestAndClearOpen()) {
    LowLevelHandle handle = GetLowlevelHandle();
    // Only a handle in USB mode is handed to the USB layer's close.
    if (handle.GetMode() == LowLevelHandle::USB) {
      ZKUSB_CloseDevice(handle.GetAsPtr());
    }
  }
}

void NixUSBConnection::InitialFlushIfNeeded(ZEL_DeviceType type) {
  std::lock_guard<std::mutex> transfers(transferLock);
  flusher.FlushConnection(*this, ZKUSB_READ, type);
}

void NixUSBConnection::NoteIfBroken(libusb_device_handle* handle) {
  if (ZKUSB_IsBroken(handle)) {
    SetState(ZEL_STATE_COMMUNICATION_FAILED);
  }
}

void NixUSBConnection::WriteBytesToDevice(const uint8_t* bytes, int count, int timeoutMs) {
  std::lock_guard<std::mutex> transfers(transferLock);
  if (!IsOpen()) {
    throw static_cast<int>(ZELE_CANNOT_SEND);
  }
  libusb_device_handle* handle = GetLowlevelHandle().GetAsPtr();
  // libusb takes a mutable buffer for both directions; a write only reads it.
  int moved = ZKUSB_WriteTO(handle, const_cast<uint8_t*>(bytes), count, timeoutMs);
  if (moved < count) {
    // errno is saved first, since the broken check and the logging below can overwrite it.
    int error = errno;
    NoteIfBroken(handle);
    std::ostringstream text;
    text << "Packet send failure to lowlevel handle: " << GetLowlevelHandle() << ", error: " << strerror(error);
    Logger::GetLogger()->Log(ZEL_WARNING, text.str(), GetUserHandle());
    // For example, 40 of 64 bytes sent gives ZELE_PARTIAL_SEND, and 0 sent gives ZELE_CANNOT_SEND.
    throw static_cast<int>(moved > 0 ? ZELE_PARTIAL_SEND : ZELE_CANNOT_SEND);
  }
}

int NixUSBConnection::ReadBytesFromDevice(uint8_t* bytes, int count, int* numRead, int timeoutMs) {
  std::lock_guard<std::mutex> transfers(transferLock);
  if (!IsOpen()) {
    *numRead = -1;
    throw static_cast<int>(ZELE_NO_RESPONSE);
  }
  libusb_device_handle* handle = GetLowlevelHandle().GetAsPtr();
  int moved = ZKUSB_ReadTO(handle, bytes, count, timeoutMs);
  *numRead = moved;
  if (moved != count) {
    NoteIfBroken(handle);
  }
  if (moved <= 0) {
    throw static_cast<int>(ZELE_NO_RESPONSE);
  }
  // A short read keeps its bytes and reports the mismatch. Asking for 64 and getting 20 sets
  // *numRead to 20 and returns ZELE_INCORRECT_NUM_RESPONSE_BYTES.
  return moved != count ? ZELE_INCORRECT_NUM_RESPONSE_BYTES : 0;
}

int NixUSBConnection::ReadStreamBytes(uint8_t* bytes, int count, int timeoutMs) {
  std::lock_guard<std::mutex> transfers(transferLock);
  if (!IsOpen()) {
    // ENODEV lets the stream reader record why it got -1.
    errno = ENODEV;
    return -1;
  }
  libusb_device_handle* handle = GetLowlevelHandle().GetAsPtr();
  // Cleared so that a stale ETIMEDOUT cannot make a failure look like a time-out.
  errno = 0;
  int moved = ZKUSB_StreamTO(handle, bytes, count, timeoutMs);
  if (moved > 0) {
    return moved;
  }
  // A time-out is not a failure: it returns 0 without the broken check.
  if (errno == ETIMEDOUT) {
    return 0;
  }
  NoteIfBroken(handle);
  return -1;
}

void NixUSBConnection::FlushStreamEndpoint(ZEL_DeviceType type) {
  std::lock_guard<std::mutex> transfers(transferLock);
  if (IsOpen()) {
    flusher.FlushConnection(*this, ZKUSB_STREAM, type);
  }
}

void NixUSBConnection::CancelStreamTransfer(ZEL_DeviceType type) {
  // Takes no lock, so it can act while ReadStreamBytes holds the transfer lock and waits.
  if (!IsOpen()) {
    return;
  }
  int endpoint = GetEndpoint(type, ZKUSB_STREAM);
  ZKUSB_CancelTransfer(GetLowlevelHandle().GetAsPtr(), endpoint);
}
