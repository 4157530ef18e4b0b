/*
 * Manages the libusb context's lifetime with two counts kept under contextLock: open devices and
 * running scopes. EnterScope creates the context on demand, and JoinScope only attaches to one
 * that already exists. LeaveScope and DeviceClosed go through ReleaseIfUnused, which exits libusb
 * once neither count holds the context. Teardown (ExitIfOpen) sets releaseWhenIdle, waits briefly
 * for scopes to end, and then lets the context go even with devices open, first closing their
 * handles and freeing their idle transfer slots.
 */
#include "posix/LibUsbState.h"

#include <chrono>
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
  if (releaseWhenIdle) {
    // The library is going: no new operation may hold the context up.
    throw static_cast<int>(ZELE_LIBUSB_INIT_FAILED);
  }
  if (context == nullptr) {
    int result = libusb_init(&context);
    if (result != 0) {
      // Reset so that a failed init leaves no half-made context and the next EnterScope tries
      // again.
      context = nullptr;
      Logger::GetLogger()->Logf(ZEL_ERROR, "libusb_init failed with: %s (%d)", LibUsbErrorToString(result).c_str(),
                                result);
      throw static_cast<int>(ZELE_LIBUSB_INIT_FAILED);
    }
  }
  ++activeScopes;
  return context;
}

bool LibUsbState::JoinScope() {
  std::lock_guard<std::mutex> lock(contextLock);
  if (context == nullptr) {
    return false;
  }
  ++activeScopes;
  return true;
}

void LibUsbState::LeaveScope() {
  std::lock_guard<std::mutex> lock(contextLock);
  --activeScopes;
  ReleaseIfUnused();
  // Notified after the release attempt, so a waiting ExitIfOpen wakes to find the context already
  // released.
  if (activeScopes == 0) {
    scopesEnded.notify_all();
  }
}

void LibUsbState::DeviceOpened() {
  std::lock_guard<std::mutex> lock(contextLock);
  ++openCount;
}

void LibUsbState::DeviceClosed() {
  std::lock_guard<std::mutex> lock(contextLock);
  // Keeps a close without a matching open from driving the count negative.
  if (openCount > 0) {
    --openCount;
  }
  ReleaseIfUnused();
}

void LibUsbState::ExitIfOpen() {
  std::unique_lock<std::mutex> lock(contextLock);
  // With no device counted open, the context already goes when the last scope leaves, so teardown
  // has nothing to do.
  if (context == nullptr || openCount == 0) {
    return;
  }
  releaseWhenIdle = true;
  // The wait ends on the predicate or after EXIT_WAIT_MS. If scopes remain, ReleaseIfUnused
  // returns early, and the last LeaveScope does the release because releaseWhenIdle stays set.
  scopesEnded.wait_for(lock, std::chrono::milliseconds(EXIT_WAIT_MS), [this]() { return activeScopes == 0; });
  ReleaseIfUnused();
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

bool LibUsbState::IsReleaseDeferred() const {
  std::lock_guard<std::mutex> lock(contextLock);
  return releaseWhenIdle && context != nullptr;
}

void LibUsbState::ReleaseIfUnused() {
  // Example: with openCount 2 and no scopes, the context stays unless teardown set
  // releaseWhenIdle.
  if (context == nullptr || activeScopes != 0 || (openCount != 0 && !releaseWhenIdle)) {
    return;
  }
  if (openCount != 0) {
    CloseOpenDevices();
    openCount = 0;
  }
  libusb_exit(context);
  context = nullptr;
  // Cleared so that EnterScope may create a fresh context again.
  releaseWhenIdle = false;
}

void LibUsbState::CloseOpenDevices() {
  // No scope runs, so no transfer is in flight but those given up to libusb
  // for good (kept elsewhere, not in the table); libusb detaches those from
  // the handle it closes.
  std::lock_guard<std::mutex> lock(transferLock);
  for (auto& entry : inFlight) {
    for (TransferSlot*& slot : entry.second.slots) {
      // A busy slot is only dropped from the table here; it is not freed.
      if (slot != nullptr && !slot->busy) {
        libusb_free_transfer(slot->transfer);
        delete slot;
      }
      slot = nullptr;
    }
    libusb_close(entry.first);
  }
  inFlight.clear();
}
