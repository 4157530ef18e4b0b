#include "posix/LibUsbState.h"

#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/log/Logger.h"
#include "posix/ZKUSB.h"

void LibUsbState::KeepAbandoned(TransferSlot* slot) {
  // Outlives every state, even at exit: reachable, never destroyed.
  static std::vector<TransferSlot*>* const kept = new std::vector<TransferSlot*>();
  kept->push_back(slot);
}

LibUsbState::~LibUsbState() {
  ExitIfOpen();
}

libusb_context* LibUsbState::EnterScope() {
  std::lock_guard<std::mutex> lock(contextLock);
  if (context == nullptr) {
    int result = libusb_init(&context);
    if (result != 0) {
      context = nullptr;
      Logger::GetLogger()->Logf(ZEL_ERROR, "libusb_init failed with: %s (%d)", LibUsbErrorToString(result).c_str(),
                                result);
      throw static_cast<int>(ZELE_LIBUSB_INIT_FAILED);
    }
  }
  ++activeScopes;
  return context;
}

void LibUsbState::LeaveScope() {
  std::lock_guard<std::mutex> lock(contextLock);
  --activeScopes;
  ReleaseIfUnused();
}

void LibUsbState::DeviceOpened() {
  std::lock_guard<std::mutex> lock(contextLock);
  ++openCount;
}

void LibUsbState::DeviceClosed() {
  std::lock_guard<std::mutex> lock(contextLock);
  if (openCount > 0) {
    --openCount;
  }
  ReleaseIfUnused();
}

void LibUsbState::ExitIfOpen() {
  std::lock_guard<std::mutex> lock(contextLock);
  if (context != nullptr && openCount > 0) {
    libusb_exit(context);
    context = nullptr;
    openCount = 0;
  }
}

int LibUsbState::GetOpenCount() const {
  std::lock_guard<std::mutex> lock(contextLock);
  return openCount;
}

int LibUsbState::GetActiveScopes() const {
  std::lock_guard<std::mutex> lock(contextLock);
  return activeScopes;
}

bool LibUsbState::HasContext() const {
  std::lock_guard<std::mutex> lock(contextLock);
  return context != nullptr;
}

void LibUsbState::ReleaseIfUnused() {
  if (context != nullptr && openCount == 0 && activeScopes == 0) {
    libusb_exit(context);
    context = nullptr;
  }
}
